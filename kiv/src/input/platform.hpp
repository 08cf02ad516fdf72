// The platform seam of the input module: everything the portable input logic (geometry, the
// capture state machine, injection, shortcut translation) asks of the system it runs on. One
// implementation per platform backend; the headless stand-ins serve tests and machines without a
// display. Portable code never calls the system directly, only through a `Platform`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "edge_segment.hpp"
#include "input/rect.hpp"
#include "settings.hpp"

namespace kiv::input {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// Written into every event the program posts; the tap lets such events through untouched.
inline constexpr std::uint64_t MARKER = 0x6b69762d696e6a21;

inline constexpr std::size_t MAX_DISPLAYS = 16;

// The active displays, at most MAX_DISPLAYS, in the system's order.
struct Displays {
    std::vector<Rect> rects;
    std::size_t main = 0;  // index of the main display in `rects`
};

using kiv::EdgeSegment;

struct Modifiers {
    bool control = false;
    bool shift = false;
    bool alt = false;    // Option on a Mac keyboard
    bool super = false;  // Command on a Mac keyboard, the Windows key on a PC one
    bool operator==(const Modifiers&) const = default;
};

// One event seen by the tap, before any application sees it. Keys arrive with an explicit press
// and release, modifiers and Caps Lock included, so nothing here decodes a system's own key
// events.
namespace tap {

enum class Which : std::uint8_t { Left, Right, Other };

struct Button {
    Which which = Which::Left;
    std::int64_t number = 0;  // the system's button number: 0 left, 1 right, 2 middle, …
    bool down = false;
    // Learnt some time after it happened (a system that shows buttons only with a push at an
    // edge): where and when it happened is unknown, and it tells the state of the buttons now.
    bool late = false;
};
struct Motion {
    double x = 0, y = 0;          // location in global screen coordinates
    std::int32_t dx = 0, dy = 0;  // raw mouse deltas
};
struct Key {
    std::uint16_t code = 0;           // the platform's key code
    std::optional<std::uint8_t> hid;  // its USB HID usage (keyboard page), when it has one
    bool down = false;
};
// Points of scroll per wheel step: the capture's factor 1.5 makes it one notch on the wire.
inline constexpr double POINTS_PER_WHEEL_STEP = 80;
// Point deltas of the two axes: dx > 0 towards the right, dy > 0 upwards.
struct Scroll {
    double dx = 0, dy = 0;
};

}  // namespace tap

struct TapEvent {
    std::variant<tap::Button, tap::Motion, tap::Key, tap::Scroll> kind;
    Modifiers held;       // modifiers held while the event happened
    bool marked = false;  // carries MARKER: posted by this program
};

enum class Verdict : std::uint8_t { Pass, Swallow };

// One synthetic event for the poster.
namespace posted {

enum class Drag : std::uint8_t { None, Left, Right, Other };

// A cursor position: moved, or dragged with the button `drag` held.
struct Pointer {
    Drag drag = Drag::None;
    double x = 0, y = 0;
    std::int32_t dx = 0, dy = 0;
    bool operator==(const Pointer&) const = default;
};
struct Button {
    std::uint8_t button = 0;  // 0 left, 1 right, 2 other
    bool down = false;
    std::uint64_t clicks = 1;  // 1 single click, 2 double click, …
    double x = 0, y = 0;
    bool operator==(const Button&) const = default;
};
struct Key {
    std::uint16_t code = 0;  // Linux input key code
    bool down = false;
    bool modifier = false;
    bool operator==(const Key&) const = default;
};
// Whole wheel steps: vertical > 0 upwards, horizontal > 0 towards the right. A poster posts at
// most MAX_WHEEL_STEPS of each; the rest is dropped.
inline constexpr std::int32_t MAX_WHEEL_STEPS = 32;
struct Wheel {
    std::int32_t vertical = 0, horizontal = 0;
    bool operator==(const Wheel&) const = default;
};

}  // namespace posted

struct PostedEvent {
    using Kind = std::variant<posted::Pointer, posted::Button, posted::Key, posted::Wheel>;
    Kind kind;
    Modifiers held;     // modifiers the injector holds down
    bool caps = false;  // the Caps Lock state the injector applies
    bool operator==(const PostedEvent&) const = default;
};

// Posts synthetic events, each marked with MARKER. One per injector.
class Poster {
  public:
    virtual ~Poster() = default;
    virtual void post(const PostedEvent& event) = 0;
};

// The drag pasteboard: its change count and the file paths it holds.
struct DraggedFiles {
    std::int64_t change_count = 0;
    std::vector<std::filesystem::path> paths;
};

class Platform {
  public:
    using TapCallback = std::function<Verdict(const TapEvent&)>;
    using TapBody = std::function<void()>;

    virtual ~Platform() = default;

    // The active displays; nothing when they cannot be read.
    virtual std::optional<Displays> displays() = 0;
    // Nothing when input can be captured and injected here, else a short text saying why not.
    virtual std::optional<std::string> unusable_reason() = 0;
    // Why the cursor cannot cross to a peer from here although input can be injected (a log
    // line for the user), nothing when it can.
    virtual std::optional<std::string> capture_refusal() { return std::nullopt; }
    // Whether the tap sees input now: a system whose capture comes and goes while the program
    // runs (it logs why itself) says so here.
    virtual bool capture_live() { return true; }
    // Makes the tap that hands every input event to `callback` and decides with its verdict.
    // The result is the body of the tap thread (it runs for the life of the tap); nothing when
    // no tap can be made.
    virtual std::optional<TapBody> make_tap(TapCallback callback) = 0;
    // The edges through which the cursor may cross now (none: no peer), for a system that
    // reports pushes against chosen edges only.
    virtual void set_crossing_edges(std::vector<EdgeSegment>) {}
    // Detaches the cursor from the mouse (it stays where it is while the mouse moves); false
    // when it cannot be detached (another client may hold the pointer).
    virtual bool detach_cursor() = 0;
    virtual void attach_cursor() = 0;
    virtual void warp(std::int32_t x, std::int32_t y) = 0;
    virtual DraggedFiles dragged_files() = 0;
    // The drag pasteboard's change count alone, cheap enough for every press.
    virtual std::int64_t drag_count() { return dragged_files().change_count; }
    // Detaches the cursor while another client's file drag holds the pointer; false when it
    // cannot.
    virtual bool detach_cursor_for_drag() { return detach_cursor(); }
    // Where the cursor is, in global screen coordinates; (0, 0) when it cannot be read.
    virtual std::pair<double, double> cursor_location() = 0;
    // Ends a drag the system still tracks locally (it went to a peer). May block briefly.
    virtual void end_local_drag() = 0;
    // Nothing when no events can be posted.
    virtual std::unique_ptr<Poster> make_poster() = 0;
    // Monotonic: never goes backwards.
    virtual Instant now() = 0;

    // The line logged when input is usable again after a refusal.
    virtual std::string usable_again_line() { return "teclado e mouse disponíveis de novo"; }

    // Whether input can be used here. A change is logged once: the reason of a refusal, and
    // usable_again_line() when the refusal ends; asking again in the same state is silent.
    bool usable();
    unsigned reasons_logged() const { return reasons_logged_.load(); }

  private:
    std::atomic<unsigned> reasons_logged_{0};
    std::atomic<bool> refused_{false};
};

// The platform of this process, chosen on first use: in test builds the file-backed stand-in
// when KIV_TEST_INPUT names a folder; in a Wayland session (WAYLAND_DISPLAY set or
// XDG_SESSION_TYPE=wayland) GNOME when the session bus offers its remote-desktop interface, else
// KDE when the compositor is KWin, else the headless one; outside Wayland X11 when DISPLAY is set,
// else the headless one. X11, GNOME and KDE say which they are in one line; the headless one logs
// its reason once.
Platform& platform();

#ifdef KIV_TEST_HOOKS
// Makes `chosen` this process's platform, for in-process tests; it must outlive the process.
void use_platform(Platform& chosen);
#endif

}  // namespace kiv::input
