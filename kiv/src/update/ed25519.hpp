// Ed25519 signature verification (RFC 8032, ordinary verification) through OpenSSL's EVP
// one-shot interface, and the check that 32 bytes encode a point of the curve, which importing
// a raw public key does not make.
#pragma once

#include <cstdint>
#include <span>

namespace kiv::update {

// Whether the 32 bytes are a valid compressed Edwards point (canonical y, x recoverable).
bool is_curve_point(std::span<const std::uint8_t> key);

// Whether `signature` (64 bytes) is a valid signature of `message` under `key` (32 bytes).
bool ed25519_verify(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature);

}  // namespace kiv::update
