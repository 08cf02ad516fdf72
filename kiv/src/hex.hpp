// Lower-case hexadecimal text of bytes (keys, digests, session keys), two digits per byte, high
// nibble first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::hex {

std::string encode(std::span<const std::uint8_t> bytes);

// Nothing when the text has an odd length or a character that is not a hexadecimal digit
// (either case is accepted).
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

// Decodes text of exactly 2 * out.size() digits into out (no heap copy, for secrets); false
// otherwise, with out's contents unspecified.
bool decode_into(std::string_view text, std::span<std::uint8_t> out);

// The value of one hexadecimal digit of either case, -1 for any other character.
int digit_value(char c);

}  // namespace kiv::hex
