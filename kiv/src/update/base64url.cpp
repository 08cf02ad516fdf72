#include "update/base64url.hpp"

#include <fmt/format.h>

namespace kiv::update {
namespace {

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int value_of(char c) {
    auto at = ALPHABET.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    std::uint32_t bits = 0;
    int held = 0;
    for (auto byte : bytes) {
        bits = (bits << 8) | byte;
        held += 8;
        while (held >= 6) {
            held -= 6;
            out += ALPHABET[(bits >> held) & 0x3f];
        }
    }
    if (held > 0)
        out += ALPHABET[(bits << (6 - held)) & 0x3f];
    return out;
}

Result<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
    if (text.size() % 4 == 1)
        return fail(fmt::format("base64url com comprimento inválido: {}", text.size()));
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int held = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int value = value_of(text[i]);
        if (value < 0)
            return fail(fmt::format("caractere inválido em base64url na posição {}", i));
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> held));
        }
    }
    if ((bits & ((1u << held) - 1)) != 0)
        return fail("base64url com bits finais diferentes de zero");
    return out;
}

}  // namespace kiv::update
