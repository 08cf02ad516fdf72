// IP addresses as plain byte arrays, so they compare and copy as values, and the conversions
// between them and the system's socket addresses.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "error.hpp"

namespace kiv::net {

using Ipv4 = std::array<std::uint8_t, 4>;
using Ipv6 = std::array<std::uint8_t, 16>;
using IpAddr = std::variant<Ipv4, Ipv6>;

// The address as IPv4: unchanged when it is one, unwrapped when it is IPv4-mapped IPv6; any other
// IPv6 address is refused, since the measurement datagrams are IPv4 only.
Result<Ipv4> v4(const IpAddr& ip);

// Dotted decimal or the compressed IPv6 text.
std::string ip_text(const IpAddr& ip);

// 127.0.0.0/8 or ::1.
bool is_loopback(const IpAddr& ip);

// The IP of an AF_INET or AF_INET6 socket address; nothing for other families.
std::optional<IpAddr> ip_of(const sockaddr_storage& address);

sockaddr_in socket_address(const Ipv4& ip, std::uint16_t port);
Ipv4 ip_of(const sockaddr_in& address);

}  // namespace kiv::net
