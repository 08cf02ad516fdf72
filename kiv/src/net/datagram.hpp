// The plain UDP datagrams of a link measurement: a 25-byte big-endian header that begins with the
// 8-byte measurement token, then zero bytes up to the datagram's size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "net/addr.hpp"

namespace kiv::net {

using Token = std::array<std::uint8_t, 8>;

enum class Kind : std::uint8_t { Ping = 1, Echo = 2, Train = 3, Opening = 4 };

inline constexpr std::size_t HEADER_BYTES = 25;
inline constexpr std::size_t SMALL_DATAGRAM = 64;  // opening datagrams and echo replies
inline constexpr std::size_t TRAIN_DATAGRAM = 1200;

struct Header {
    Token token{};
    std::uint8_t kind = 0;
    std::uint32_t train = 0;
    std::uint32_t sequence = 0;
    std::uint64_t sent_us = 0;  // microseconds since the sender's endpoint was made
};

// Exactly 16 hexadecimal digits, either case.
std::optional<Token> parse_token(std::string_view hex);

// Writes the header and zero-fills the rest of `out`, which holds at least HEADER_BYTES.
void write_datagram(const Header& header, std::span<std::uint8_t> out);

// The header of a datagram that is ours: sent from the peer's address, long enough, and carrying
// our token. Anything else is noise on the port and is dropped.
std::optional<Header> accept_datagram(const Ipv4& source, const Ipv4& peer,
                                      std::span<const std::uint8_t> bytes, const Token& token);

}  // namespace kiv::net
