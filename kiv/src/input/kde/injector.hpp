// The process that owns this program's fake-input connection to KWin. KWin 5.27 does not let go
// of what a fake-input client held when the client is killed, so the daemon never holds that
// connection itself: it starts this executable again as an injector (ROLE) and writes commands to
// its standard input. When that pipe closes, because the daemon ended, however it ended, or when
// the injector itself is told to end (SIGTERM, SIGINT, SIGHUP, SIGQUIT: it shares the daemon's
// process group), it releases every key and button it holds and exits. The one connection also
// keeps the seat's pointer, which exists only while a fake-input client is connected. While KWin
// does not offer fake input (the authorisation is missing or not noticed yet) the injector says so
// once and looks again every second; commands meanwhile are dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kiv::input::kde {

inline constexpr const char* ROLE = "--kde-injector";
// Logged when KWin offers fake input to this program (again).
inline constexpr std::string_view OFFERED_LINE =
    "teclado e mouse: o KWin aceita a entrada simulada deste programa";

// One command on the pipe, in the host's byte order (both ends are this executable).
struct Command {
    enum Kind : std::uint32_t { Motion = 1, Button = 2, Key = 3, Axis = 4 };
    std::uint32_t kind = 0;
    std::uint32_t code = 0;  // evdev button or key code; the axis (0 vertical, 1 horizontal)
    double x = 0;            // motion: whole-desktop logical position; axis: the value
    double y = 0;            // motion; button and key: 1 pressed, 0 released
};
static_assert(sizeof(Command) == 24);

// The process's exit code when `args` (after the program path) are an injector's, else none.
std::optional<int> injector_main(std::span<const std::string> args);

}  // namespace kiv::input::kde
