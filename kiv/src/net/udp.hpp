// UDP sockets for the datagram paths (link measurement, remote desks, audio): an owned
// descriptor, the bound socket with enlarged buffers, and the few socket calls around it.
#pragma once

#include <chrono>
#include <cstdint>

#include "error.hpp"

namespace kiv::net {

// Buffer sizes asked for on every UDP socket; the kernel may grant less.
inline constexpr int UDP_RECV_BUFFER = 4 * 1024 * 1024;
inline constexpr int UDP_SEND_BUFFER = 1024 * 1024;

// Sole owner of a file descriptor, closed on destruction.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    int release();

  private:
    int fd_ = -1;
};

// An IPv4 UDP socket bound to 0.0.0.0 on a port chosen by the system, blocking, no time-out.
Result<Fd> bind_udp();

Result<std::uint16_t> local_port(int fd);

Result<void> set_receive_timeout(int fd, std::chrono::milliseconds timeout);

}  // namespace kiv::net
