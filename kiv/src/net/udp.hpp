// UDP sockets for the datagram paths (link measurement, remote desks, audio): an owned
// descriptor, the bound socket with enlarged buffers, and the few socket calls around it.
#pragma once

#include <chrono>
#include <cstdint>

#include "channel/socket.hpp"
#include "error.hpp"

namespace kiv::net {

// Buffer sizes asked for on every UDP socket; the kernel may grant less.
inline constexpr int UDP_RECV_BUFFER = 4 * 1024 * 1024;
inline constexpr int UDP_SEND_BUFFER = 1024 * 1024;

// An IPv4 UDP socket bound to 0.0.0.0 on a port chosen by the system, blocking, no time-out.
Result<channel::Socket> bind_udp();

Result<std::uint16_t> local_port(int fd);

Result<void> set_receive_timeout(int fd, std::chrono::milliseconds timeout);

}  // namespace kiv::net
