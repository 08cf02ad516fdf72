// A paired peer's picture stream shown in a window of its own: `accept` answers the peer's
// StreamHello by starting the window as a child process of this executable (`view --stream`,
// handed the request of stream/window_request.hpp on its standard input), tells the peer the
// window's UDP port, and keeps the connection until either side ends; `watch_window` ends the
// connection when the child exits and stops the child when the connection ends.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "process.hpp"

namespace kiv::channel {
class Channel;
}

namespace kiv::stream::receive {

inline constexpr auto FIRST_MESSAGE_WAIT = std::chrono::seconds(20);
// A child that neither reports its port nor exits is given up after this long.
inline constexpr auto PORT_LINE_WAIT = std::chrono::seconds(10);
inline constexpr auto STREAM_MESSAGE_WAIT = std::chrono::seconds(86400);
inline constexpr auto WATCH_EVERY = std::chrono::milliseconds(200);
inline constexpr std::size_t PORT_LINE_LIMIT = 8192;

// The program the window runs in: this executable with `view --stream`; tests start another.
struct WindowProgram {
    std::string path = process::SELF;
    std::vector<std::string> args{"view", "--stream"};
};

// Shows a peer's stream; the connection has exchanged Hello with the role Stream.
Result<void> accept(const std::shared_ptr<channel::Channel>& channel, std::string_view peer_name);
Result<void> accept(const std::shared_ptr<channel::Channel>& channel, std::string_view peer_name,
                    const WindowProgram& program);

// The watcher thread's body: shuts the connection down once the child has exited; when `done` is
// set first, kills the child. Either way the child is reaped before it returns.
void watch_window(process::Child& child, const std::atomic<bool>& done, channel::Channel& channel);

}  // namespace kiv::stream::receive
