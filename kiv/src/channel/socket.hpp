// Blocking TCP stream plumbing for the peer channel: an owned descriptor that closes itself, the
// peer's IP address, and whole-buffer reads and writes that never raise SIGPIPE.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "error.hpp"

namespace kiv::channel {

// A socket descriptor owned by one object and closed when that object goes away.
class Socket {
  public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket();
    Socket(Socket&& other) noexcept : fd_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept;

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();

  private:
    int fd_ = -1;
};

// An IP address of either version.
using IpAddr = std::variant<in_addr, in6_addr>;
std::string ip_text(const IpAddr& address);
// The address of the remote end of a connected socket.
Result<IpAddr> remote_ip(int fd);
// The address of this end of a socket.
Result<IpAddr> local_ip(int fd);

// Sends all of `bytes`, retrying after signals. A send that takes nothing fails with
// "failed to write whole buffer"; socket errors come back with the system's text.
Result<void> send_all(int fd, std::span<const std::uint8_t> bytes);
// Fills all of `out`, retrying after signals. The end of the stream fails with "failed to fill
// whole buffer"; socket errors come back as receive_error gives them.
Result<void> recv_exact(int fd, std::span<std::uint8_t> out);

// What a receive that ran into the socket's receive time-out fails with: callers recognise a
// time-out by this text, whatever the system calls it.
inline constexpr std::string_view TIMED_OUT = "timed out";
// The error of the last failed receive: TIMED_OUT for the receive time-out (which a blocking
// socket reports as EAGAIN), the system's text for any other.
Error receive_error();

// Both ends of one fresh TCP connection over 127.0.0.1 (tests and benchmarks): dialled, then
// accepted.
Result<std::pair<Socket, Socket>> loopback_pair();

// The system's error for the last failed call.
Error system_error();

}  // namespace kiv::channel
