#include "datagram.hpp"

#include <algorithm>

namespace kiv::net {
namespace {

std::optional<std::uint8_t> hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

template <class T>
void put_big_endian(T value, std::span<std::uint8_t> out) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * (sizeof(T) - 1 - i)));
}

template <class T>
T get_big_endian(std::span<const std::uint8_t> in) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value = static_cast<T>(value << 8 | in[i]);
    return value;
}

}  // namespace

std::optional<Token> parse_token(std::string_view hex) {
    Token token;
    if (hex.size() != 2 * token.size())
        return std::nullopt;
    for (std::size_t i = 0; i < token.size(); ++i) {
        auto high = hex_digit(hex[2 * i]);
        auto low = hex_digit(hex[2 * i + 1]);
        if (!high || !low)
            return std::nullopt;
        token[i] = static_cast<std::uint8_t>(*high << 4 | *low);
    }
    return token;
}

void write_datagram(const Header& header, std::span<std::uint8_t> out) {
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    std::copy(header.token.begin(), header.token.end(), out.begin());
    out[8] = header.kind;
    put_big_endian(header.train, out.subspan(9));
    put_big_endian(header.sequence, out.subspan(13));
    put_big_endian(header.sent_us, out.subspan(17));
}

std::optional<Header> accept_datagram(const Ipv4& source, const Ipv4& peer,
                                      std::span<const std::uint8_t> bytes, const Token& token) {
    if (source != peer || bytes.size() < HEADER_BYTES ||
        !std::equal(token.begin(), token.end(), bytes.begin()))
        return std::nullopt;
    Header header;
    header.token = token;
    header.kind = bytes[8];
    header.train = get_big_endian<std::uint32_t>(bytes.subspan(9));
    header.sequence = get_big_endian<std::uint32_t>(bytes.subspan(13));
    header.sent_us = get_big_endian<std::uint64_t>(bytes.subspan(17));
    return header;
}

}  // namespace kiv::net
