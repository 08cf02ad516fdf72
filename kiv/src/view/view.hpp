// The viewer window of a stream: `show` takes the encoded frames of one stream (Annex-B access
// units of the codec the host announced), decodes them on a frame thread and shows the latest
// picture letterboxed in an X11 window on the calling thread, which must be the main thread. The
// window's mouse and keyboard go to the caller's input callback, the live statistics line is its
// title, and KIV_VIEW_SNAPSHOT / KIV_VIEW_SNAPSHOT_AFTER take one PNG for diagnosis. Without a
// DISPLAY the same frame thread runs without a window (counters, linger and snapshot only).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "chan.hpp"
#include "error.hpp"
#include "guarded.hpp"
#include "video/nal.hpp"

namespace kiv::view {

// Event type numbers handed to the input callback.
namespace event_type {
inline constexpr std::uint32_t LEFT_DOWN = 1;
inline constexpr std::uint32_t LEFT_UP = 2;
inline constexpr std::uint32_t RIGHT_DOWN = 3;
inline constexpr std::uint32_t RIGHT_UP = 4;
inline constexpr std::uint32_t MOVED = 5;
inline constexpr std::uint32_t LEFT_DRAGGED = 6;
inline constexpr std::uint32_t RIGHT_DRAGGED = 7;
inline constexpr std::uint32_t KEY_DOWN = 10;
inline constexpr std::uint32_t KEY_UP = 11;
inline constexpr std::uint32_t SCROLL = 22;
inline constexpr std::uint32_t OTHER_DOWN = 25;
inline constexpr std::uint32_t OTHER_UP = 26;
inline constexpr std::uint32_t OTHER_DRAGGED = 27;
}  // namespace event_type

struct Modifiers {
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool gui = false;
    bool operator==(const Modifiers&) const = default;
};

// What the desk's callback reads of one window event.
struct SystemEvent {
    std::uint16_t hid = 0;  // the key's USB HID usage (keyboard page); 0 for none
    Modifiers modifiers;
    std::uint8_t button = 0;  // 0 left, 1 right, 2 middle, 3 and 4 the side buttons
    double wheel_x = 0;       // scroll amounts: positive x to the right, positive y away
    double wheel_y = 0;       // from the user (up)
};

// A position as fractions of the displayed picture: (0, 0) its top-left pixel, (1, 1) its
// bottom-right one; over the black bars or outside the window it is clamped into 0 … 1.
struct Point {
    double x = 0;
    double y = 0;
};

struct WindowEvent {
    std::optional<Point> position;  // mouse types only
    std::uint32_t type = 0;
    std::optional<SystemEvent> system;
};
struct Focus {
    bool active = false;
};
using WindowInput = std::variant<WindowEvent, Focus>;

enum class Answer : std::uint8_t {
    Pass,      // the window handles the event as usual
    Consumed,  // the event is dropped
    Close,     // the user closes the window
};
using InputCallback = std::function<Answer(const WindowInput&)>;

struct ViewOptions {
    std::string title;
    std::chrono::milliseconds linger{0};  // how long the window stays after the stream ended
    std::shared_ptr<Guarded<std::string>> statistics = std::make_shared<Guarded<std::string>>();
    // Set here when the display needs a keyframe; the receive thread reports it to the host.
    std::shared_ptr<std::atomic<bool>> keyframe_flag = std::make_shared<std::atomic<bool>>(false);
    InputCallback input = [](const WindowInput&) { return Answer::Pass; };
    bool fullscreen = false;
    bool accessory = false;  // no taskbar entry
    video::Codec codec = video::Codec::Hevc;
};

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

struct ViewStats {
    std::optional<std::string> last_error;
    std::uint64_t shown = 0;
    std::uint64_t dropped = 0;
    std::uint64_t errors = 0;
    std::optional<PixelSize> size;  // present once a picture was decoded
    bool closed_by_user = false;
};

using Frames = chan::Receiver<std::vector<std::uint8_t>>;

// Returns when the window has closed. "não consegui iniciar a interface gráfica" when DISPLAY is
// set but unusable, "não consegui criar a janela", "este sistema não tem o decodificador de vídeo
// necessário".
Result<ViewStats> show(Frames frames, ViewOptions options);

}  // namespace kiv::view
