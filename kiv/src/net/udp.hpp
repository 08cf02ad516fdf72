// UDP sockets for the datagram paths (link measurement, remote desks, audio): an owned
// descriptor, the bound socket with enlarged buffers, and the few socket calls around it.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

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

// Sends one datagram; a failed send is the same as a lost datagram and is ignored.
void send_to(int fd, const sockaddr_in& to, std::span<const std::uint8_t> datagram);

struct Received {
    std::size_t size = 0;
    sockaddr_in from{};
};
// One IPv4 datagram into `buffer`; nothing after the socket's timeout or an error.
std::optional<Received> receive_from(int fd, std::span<std::uint8_t> buffer);

// Same family, address and port.
bool same_address(const sockaddr_in& a, const sockaddr_in& b);

}  // namespace kiv::net
