#include "channel/session_key.hpp"

namespace kiv::channel {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string session_key_hex(const SessionKey& key) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(key.size() * 2);
    for (std::uint8_t byte : key) {
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

Result<SessionKey> parse_session_key(std::string_view hex) {
    SessionKey key{};
    if (hex.size() != key.size() * 2)
        return fail("chave de sessão inválida");
    for (std::size_t i = 0; i < key.size(); ++i) {
        int high = hex_value(hex[2 * i]);
        int low = hex_value(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return fail("chave de sessão inválida");
        key[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return key;
}

}  // namespace kiv::channel
