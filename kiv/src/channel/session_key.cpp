#include "channel/session_key.hpp"

#include "hex.hpp"

namespace kiv::channel {

std::string session_key_hex(const SessionKey& key) {
    return hex::encode(key.view());
}

Result<SessionKey> parse_session_key(std::string_view text) {
    SessionKey key;
    if (!hex::decode_into(text, {key.data(), key.size()}))
        return fail("chave de sessão inválida");
    return key;
}

}  // namespace kiv::channel
