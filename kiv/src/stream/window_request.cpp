#include "stream/window_request.hpp"

#include <arpa/inet.h>

#include <charconv>

#include "json/record.hpp"

namespace kiv::json {

template <>
struct Record<stream::WindowRequest> {
    using T = stream::WindowRequest;
    static constexpr std::string_view name = "WindowRequest";
    static constexpr auto fields =
        std::tuple{required("key", &T::key).redacted(), required("peer", &T::peer),
                   defaulted("title", &T::title), defaulted("fullscreen", &T::fullscreen)};
};

}  // namespace kiv::json

namespace kiv::stream {

std::string window_request_line(const WindowRequest& request) {
    auto line = json::encode(request);
    return line ? *line + "\n" : std::string("\n");
}

Result<sockaddr_in> parse_ipv4_endpoint(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return fail("endereço sem porta");
    const std::string host(text.substr(0, colon));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
        return fail("endereço IPv4 inválido");
    const auto digits = text.substr(colon + 1);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (error != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535)
        return fail("porta inválida");
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

Result<WindowSetup> parse_window_request(std::string_view line) {
    if (line.size() > WINDOW_REQUEST_LIMIT)
        return fail("pedido da janela grande demais");
    auto request = json::decode<WindowRequest>(line);
    if (!request)
        return fail(request.error());
    auto key = channel::parse_session_key(request->key);
    if (!key)
        return fail(key.error());
    auto peer = parse_ipv4_endpoint(request->peer);
    if (!peer)
        return fail(peer.error());
    return WindowSetup{std::move(*key), *peer, std::move(request->title), request->fullscreen};
}

}  // namespace kiv::stream
