// The pairing link that a phone scans, and its QR code drawn as an SVG image. The encoding is
// level M in the smallest version, with each stretch of the text in the mode (numeric,
// alphanumeric or bytes) that gives the shortest bit stream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace tessaloom {

// "tessaloom://pair?v=1&id=…&name=…&ip=…&ips=…&port=…"; the name is cut to 20 scalar values
// and percent-encoded; `addresses` (host order, at least one) give `ip` (the first) and `ips`.
std::string pairing_link(std::string_view id, std::string_view name,
                         const std::vector<std::uint32_t>& addresses, std::uint16_t port);

// The QR code of `text` as one SVG document, at least 200 px wide with a 4-module quiet zone;
// the encoder's error text when it does not fit.
kiv::Result<std::string> qr_svg(std::string_view text);

}  // namespace tessaloom
