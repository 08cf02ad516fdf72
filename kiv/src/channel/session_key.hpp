// The 32-byte session key of a remote desk or an audio session: drawn by the side that asks,
// carried once as hexadecimal text, and sealing the session's datagrams in both directions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "error.hpp"

namespace kiv::channel {

using SessionKey = std::array<std::uint8_t, 32>;

// 64 lower-case hexadecimal digits, as the asking side writes the key.
std::string session_key_hex(const SessionKey& key);

// The key a peer sent: hexadecimal digits of either case, exactly 32 bytes; anything else
// fails with "chave de sessão inválida".
Result<SessionKey> parse_session_key(std::string_view hex);

}  // namespace kiv::channel
