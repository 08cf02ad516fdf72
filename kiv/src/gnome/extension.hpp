// The program's own GNOME Shell extension as the input capture reaches it on the session bus:
// the shell exports it under its own name. The first program to register owns it until its bus
// connection goes away; others are refused. Registering hands the extension one end of a socket
// pair, the private channel on which only the owner hears its pushes and, while it holds the grab,
// every input event: nothing typed crosses the bus, which any program of the user may watch. On
// the channel this end confirms that it holds the input it was given, or gives it up; the records
// that come are decoded here into plain events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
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

// The extension let go by itself (disabled, screen locked, Control+Alt+Escape, a grab its owner
// did not confirm).
struct Released {
    std::string reason;
    bool operator==(const Released&) const = default;
};

// The left button, held when input was given back, was let go here now.
struct LeftLetGo {
    bool operator==(const LeftLetGo&) const = default;
};

using Event = std::variant<Push, Input, Released, LeftLetGo>;

// The size of one record on the channel.
inline constexpr std::size_t RECORD_BYTES = 40;

// The event of one record, when it is one of a known shape.
std::optional<Event> decode(std::span<const std::byte> record);

}  // namespace shell

// The drags the shell has seen begin from Wayland windows, and the one under way.
struct Drags {
    std::int64_t begun = 0;
    std::string uri_list;  // of the drag under way; empty when none is or it carries no files
};

// This program's end of the private channel; the other end is handed to the extension.
class Channel {
  public:
    // Nothing when no socket pair can be made.
    static std::unique_ptr<Channel> open();
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    int fd() const { return own_; }
    // The end to hand over, open until `handed`.
    int far_end() const { return far_; }
    void handed();
    // The events that arrived, without waiting; nothing once the extension closed its end.
    std::optional<std::vector<shell::Event>> read();
    // This program holds the input it was given (right after a grab, then regularly).
    void confirm();
    // It gave up on a grab it asked for: the extension gives input back, the pointer unmoved.
    void let_go();

  private:
    Channel(int own, int far) : own_(own), far_(far) {}
    void send(std::byte what);
    int own_ = -1, far_ = -1;
};

// The answer to a registration: granted, or the process that owns the extension.
struct Registration {
    bool granted = false;
    std::uint32_t holder_pid = 0;
    std::string holder;  // its executable
};

// Whether `error` is the extension's refusal of a caller that is not one of the programs it
// serves.
bool refused_as_stranger(const Error& error);

class Extension {
  public:
    explicit Extension(Bus& bus) : bus_(bus) {}

    // The extension's version.
    Result<std::string> hello();
    // Makes this connection the owner unless another one is, handing over `channel`'s far end.
    Result<Registration> register_channel(Channel& channel);
    // Replaces the edges that report pushes (the owner only).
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
