#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "process.hpp"
#include "superhost/superhost.hpp"
#include "text.hpp"

namespace kiv::superhost {
namespace {

constexpr std::string_view CHILD_FLAG = "--mesa";
constexpr std::size_t CHILD_ARGS = 4;

std::optional<std::uint32_t> parse_monitor(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    return text::parse_decimal<std::uint32_t>(text);
}

std::optional<sockaddr_in6> parse_v6(std::string_view host, std::uint16_t port) {
    sockaddr_in6 out{};
    out.sin6_family = AF_INET6;
    out.sin6_port = htons(port);
    if (auto percent = host.find('%'); percent != std::string_view::npos) {
        auto scope = text::parse_decimal<std::uint32_t>(host.substr(percent + 1));
        if (!scope)
            return std::nullopt;
        out.sin6_scope_id = *scope;
        host = host.substr(0, percent);
    }
    if (::inet_pton(AF_INET6, std::string(host).c_str(), &out.sin6_addr) != 1)
        return std::nullopt;
    return out;
}

int usage() {
    std::fprintf(stderr, "uso: %s <id> <endereço:porta> <monitor>\n", CHILD_FLAG.data());
    return 2;
}

}  // namespace

std::string address_text(const Address& address) {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (const auto* v4 = std::get_if<sockaddr_in>(&address)) {
        ::inet_ntop(AF_INET, &v4->sin_addr, buffer, sizeof buffer);
        return fmt::format("{}:{}", buffer, ntohs(v4->sin_port));
    }
    const auto& v6 = std::get<sockaddr_in6>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, buffer, sizeof buffer);
    if (v6.sin6_scope_id != 0)
        return fmt::format("[{}%{}]:{}", buffer, v6.sin6_scope_id, ntohs(v6.sin6_port));
    return fmt::format("[{}]:{}", buffer, ntohs(v6.sin6_port));
}

Result<Address> parse_address(std::string_view text) {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return fail(fmt::format("endereço sem porta: {}", text));
    auto port = text::parse_decimal<std::uint16_t>(text.substr(colon + 1));
    auto host = text.substr(0, colon);
    if (!port)
        return fail(fmt::format("porta inválida: {}", text));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        if (auto v6 = parse_v6(host.substr(1, host.size() - 2), *port))
            return Address(*v6);
        return fail(fmt::format("endereço IPv6 inválido: {}", text));
    }
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(*port);
    if (::inet_pton(AF_INET, std::string(host).c_str(), &v4.sin_addr) != 1)
        return fail(fmt::format("endereço IPv4 inválido: {}", text));
    return Address(v4);
}

bool same_address(const Address& a, const Address& b) {
    if (a.index() != b.index())
        return false;
    if (const auto* x = std::get_if<sockaddr_in>(&a)) {
        const auto& y = std::get<sockaddr_in>(b);
        return x->sin_port == y.sin_port && x->sin_addr.s_addr == y.sin_addr.s_addr;
    }
    const auto& x = std::get<sockaddr_in6>(a);
    const auto& y = std::get<sockaddr_in6>(b);
    return x.sin6_port == y.sin6_port && x.sin6_flowinfo == y.sin6_flowinfo &&
           x.sin6_scope_id == y.sin6_scope_id &&
           std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
}

std::optional<Result<ChildArgs>> parse_child_args(std::span<const std::string> args) {
    if (args.size() != CHILD_ARGS || args[0] != CHILD_FLAG)
        return std::nullopt;
    auto address = parse_address(args[2]);
    if (!address)
        return std::optional<Result<ChildArgs>>(fail(address.error()));
    auto monitor = parse_monitor(args[3]);
    if (!monitor)
        return std::optional<Result<ChildArgs>>(fail(fmt::format("monitor inválido: {}", args[3])));
    return std::optional<Result<ChildArgs>>(ChildArgs{args[1], *address, *monitor});
}

std::optional<int> child_main(std::span<const std::string> args, const DeskOpener& open) {
    auto parsed = parse_child_args(args);
    if (!parsed)
        return std::nullopt;
    if (!*parsed)
        return usage();
    auto result = open(**parsed);
    if (!result) {
        std::fprintf(stderr, "mesa: %s\n", result.error().chain().c_str());
        return 1;
    }
    return *result;
}

}  // namespace kiv::superhost
