// The 32-byte session key of a remote desk or an audio session: drawn by the side that asks,
// carried once as hexadecimal text, and sealing the session's datagrams in both directions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error.hpp"
#include "noise/crypto.hpp"

namespace kiv::channel {

// Wiped when it goes away, like every secret, all the way to the sealers that use it.
using SessionKey = noise::Secret<32>;

// 64 lower-case hexadecimal digits, as the asking side writes the key.
std::string session_key_hex(const SessionKey& key);

// The key a peer sent: hexadecimal digits of either case, exactly 32 bytes; anything else
// fails with "chave de sessão inválida".
Result<SessionKey> parse_session_key(std::string_view hex);

}  // namespace kiv::channel
