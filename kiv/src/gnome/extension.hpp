// The program's own GNOME Shell extension as the input capture reaches it on the session bus:
// the shell exports it under its own name. The caller that last set the edges owns it: only the
// owner hears its pushes and, while it holds the grab, every input event; the extension lets go
// when the owner's connection goes away. Its signals are decoded here into plain records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "edge_segment.hpp"
#include "error.hpp"
#include "gnome/bus.hpp"

namespace kiv::gnome {

inline const Target EXTENSION{"org.gnome.Shell", "/org/tessaloom/Kiv", "org.tessaloom.Kiv1"};

// The shell's signal that an extension's state changed, and whether a signal is that one for
// this program's extension (a new instance after it was switched off and on has no edges).
std::string extension_state_rule();
bool is_own_state_change(const Signal& signal);

namespace shell {

// The pointer pushed against a registered edge: where, how far beyond it this time, and whether
// the left button was held meanwhile.
struct Push {
    settings::Edge edge = settings::Edge::Right;
    double x = 0, y = 0, distance = 0;
    bool left_held = false;
    bool operator==(const Push&) const = default;
};

// One input event while the grab is held.
struct Input {
    enum class Kind : std::uint8_t { Motion, Key, Button, Scroll };
    Kind kind = Kind::Motion;
    std::uint32_t code = 0;  // evdev key or button code
    bool down = false;
    double dx = 0, dy = 0;  // pixels for motion, wheel notches (dy > 0 downwards) for scroll
    bool operator==(const Input&) const = default;
};

// The extension let go by itself (disabled, screen locked).
struct Released {
    std::string reason;
    bool operator==(const Released&) const = default;
};

// The left button, held when input was given back, was let go here now.
struct LeftLetGo {
    bool operator==(const LeftLetGo&) const = default;
};

using Event = std::variant<Push, Input, Released, LeftLetGo>;

// The extension's signal, when `signal` is one of a known shape.
std::optional<Event> decode(const Signal& signal);

}  // namespace shell

// The drags the shell has seen begin from Wayland windows, and the one under way.
struct Drags {
    std::int64_t begun = 0;
    std::string uri_list;  // of the drag under way; empty when none is or it carries no files
};

class Extension {
  public:
    explicit Extension(Bus& bus) : bus_(bus) {}

    // The extension's version.
    Result<std::string> hello();
    // Replaces the edges that report pushes and makes this connection the owner.
    Result<void> set_edges(const std::vector<EdgeSegment>& segments);
    // Takes all input; false when refused or unanswered.
    bool grab();
    // Gives input back with the pointer at (x, y).
    void release(std::int32_t x, std::int32_t y);
    void warp(std::int32_t x, std::int32_t y);
    std::optional<std::pair<double, double>> pointer();
    Result<Drags> drags();
    // Tells the source of the drag under way that it was not dropped here.
    void end_drag();
    Bus& bus() { return bus_; }

  private:
    Bus& bus_;
};

}  // namespace kiv::gnome
