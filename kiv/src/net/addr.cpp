#include "addr.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace kiv::net {

Result<Ipv4> v4(const IpAddr& ip) {
    if (const auto* four = std::get_if<Ipv4>(&ip))
        return *four;
    const auto& six = std::get<Ipv6>(ip);
    static constexpr std::array<std::uint8_t, 12> mapped_prefix{0, 0, 0, 0, 0,    0,
                                                                0, 0, 0, 0, 0xff, 0xff};
    if (!std::equal(mapped_prefix.begin(), mapped_prefix.end(), six.begin()))
        return fail("a medição só funciona em IPv4");
    Ipv4 four;
    std::copy(six.begin() + 12, six.end(), four.begin());
    return four;
}

std::string ip_text(const IpAddr& ip) {
    char text[INET6_ADDRSTRLEN] = {};
    if (const auto* four = std::get_if<Ipv4>(&ip))
        inet_ntop(AF_INET, four->data(), text, sizeof text);
    else
        inet_ntop(AF_INET6, std::get<Ipv6>(ip).data(), text, sizeof text);
    return text;
}

bool is_loopback(const IpAddr& ip) {
    if (const auto* four = std::get_if<Ipv4>(&ip))
        return (*four)[0] == 127;
    static constexpr Ipv6 one{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::get<Ipv6>(ip) == one;
}

std::optional<IpAddr> ip_of(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return ip_of(reinterpret_cast<const sockaddr_in&>(address));
    if (address.ss_family == AF_INET6) {
        Ipv6 six;
        std::memcpy(six.data(), &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, 16);
        return six;
    }
    return std::nullopt;
}

sockaddr_in socket_address(const Ipv4& ip, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    std::memcpy(&address.sin_addr, ip.data(), ip.size());
    return address;
}

Ipv4 ip_of(const sockaddr_in& address) {
    Ipv4 four;
    std::memcpy(four.data(), &address.sin_addr, four.size());
    return four;
}

}  // namespace kiv::net
