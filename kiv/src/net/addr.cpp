#include "addr.hpp"

#include <algorithm>
#include <cstring>

#include "channel/channel.hpp"

namespace kiv::net {
namespace {

std::array<std::uint8_t, 16> bytes_of(const in6_addr& six) {
    std::array<std::uint8_t, 16> bytes;
    std::memcpy(bytes.data(), &six, bytes.size());
    return bytes;
}

Ipv4 bytes_of(const in_addr& four) {
    Ipv4 bytes;
    std::memcpy(bytes.data(), &four, bytes.size());
    return bytes;
}

}  // namespace

Result<Ipv4> v4(const IpAddr& ip) {
    if (const auto* four = std::get_if<in_addr>(&ip))
        return bytes_of(*four);
    auto six = bytes_of(std::get<in6_addr>(ip));
    static constexpr std::array<std::uint8_t, 12> mapped_prefix{0, 0, 0, 0, 0,    0,
                                                                0, 0, 0, 0, 0xff, 0xff};
    if (!std::equal(mapped_prefix.begin(), mapped_prefix.end(), six.begin()))
        return fail("a medição só funciona em IPv4");
    Ipv4 four;
    std::copy(six.begin() + 12, six.end(), four.begin());
    return four;
}

bool is_loopback(const IpAddr& ip) {
    if (const auto* four = std::get_if<in_addr>(&ip))
        return bytes_of(*four)[0] == 127;
    static constexpr std::array<std::uint8_t, 16> one{0, 0, 0, 0, 0, 0, 0, 0,
                                                      0, 0, 0, 0, 0, 0, 0, 1};
    return bytes_of(std::get<in6_addr>(ip)) == one;
}

IpAddr ip_addr(const Ipv4& ip) {
    in_addr four;
    std::memcpy(&four, ip.data(), ip.size());
    return four;
}

sockaddr_in socket_address(const Ipv4& ip, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    std::memcpy(&address.sin_addr, ip.data(), ip.size());
    return address;
}

Ipv4 ip_of(const sockaddr_in& address) {
    return bytes_of(address.sin_addr);
}

Result<sockaddr_in> datagram_address(const channel::Channel& channel, std::uint16_t port) {
    auto ip = channel.peer_ip();
    if (!ip)
        return std::unexpected(ip.error());
    auto four = v4(*ip);
    if (!four)
        return std::unexpected(four.error());
    return socket_address(*four, port);
}

}  // namespace kiv::net
