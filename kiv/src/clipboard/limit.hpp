// The largest clipboard content this machine reads, stores or takes from a peer in one set.
#pragma once

#include <cstdint>

namespace kiv::clipboard {

inline constexpr std::uint64_t MIB = 1024 * 1024;
inline constexpr std::uint64_t DEFAULT_MAX_MB = 200;

// KIV_CLIPBOARD_MAX_MB MiB (a decimal number, optionally after "+"), else 200 MiB; read afresh
// at every call.
std::uint64_t max_bytes();

}  // namespace kiv::clipboard
