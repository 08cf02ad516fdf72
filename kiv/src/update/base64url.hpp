// Base64 with the URL-safe alphabet and no padding (RFC 4648, section 5), strictly: padding,
// the standard alphabet's "+" and "/", blanks and non-zero unused trailing bits are refused, so
// every byte string has exactly one accepted text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace kiv::update {

std::string base64url_encode(std::span<const std::uint8_t> bytes);
Result<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

}  // namespace kiv::update
