// IPv4 addresses of the datagram paths as plain bytes, so they compare and copy as values, and
// their conversions from the channel's addresses and to socket addresses.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>

#include "channel/socket.hpp"
#include "error.hpp"

namespace kiv::channel {
class Channel;
}

namespace kiv::net {

using channel::IpAddr;
using Ipv4 = std::array<std::uint8_t, 4>;

// The address as IPv4: unchanged when it is one, unwrapped when it is IPv4-mapped IPv6; any other
// IPv6 address is refused, since the measurement datagrams are IPv4 only.
Result<Ipv4> v4(const IpAddr& ip);

// 127.0.0.0/8 or ::1.
bool is_loopback(const IpAddr& ip);

IpAddr ip_addr(const Ipv4& ip);
sockaddr_in socket_address(const Ipv4& ip, std::uint16_t port);
Ipv4 ip_of(const sockaddr_in& address);

// Where the datagrams of a session negotiated on `channel` go: the peer's IPv4 address at `port`.
Result<sockaddr_in> datagram_address(const channel::Channel& channel, std::uint16_t port);

}  // namespace kiv::net
