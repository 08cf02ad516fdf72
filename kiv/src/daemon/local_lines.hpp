// The line transport of the local control socket (local_control.hpp), shared by the daemon's
// server and by the front end's client, which links only this side.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "channel/socket.hpp"
#include "error.hpp"

namespace kiv::daemon::local {

// A fresh Unix stream socket and the address of a socket file for it.
struct Endpoint {
    channel::Socket socket;
    sockaddr_un address{};
    const sockaddr* raw() const;
};
Result<Endpoint> unix_endpoint(const std::filesystem::path& path);

// Sets a send or receive time-out (SO_SNDTIMEO, SO_RCVTIMEO); zero waits without a limit.
void set_timeout(int fd, int option, std::chrono::milliseconds timeout);

// A connected socket to `path`, or the connect error (its errno kept for the caller). Connecting,
// sending and receiving give up after `timeout`: a daemon that takes no connection (its
// backlog full) or never answers cannot hang the caller.
Result<channel::Socket> dial(const std::filesystem::path& path, int& error_number,
                             std::chrono::milliseconds timeout);

// The next "\n"-ended line from `fd`, without its end; nothing at the end of the stream. A
// receive time-out fails with `timed_out`.
Result<std::optional<std::string>> read_line(int fd, std::string& buffer, std::size_t max,
                                             std::string_view timed_out);

Result<void> write_line(int fd, std::string line);

}  // namespace kiv::daemon::local
