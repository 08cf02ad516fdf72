#include "noise/noise.hpp"

#include <array>
#include <limits>

namespace kiv::noise {

namespace {

constexpr const char* TOO_SHORT = "mensagem Noise curta demais";
constexpr const char* TOO_LONG = "mensagem Noise grande demais";
constexpr const char* OUT_OF_TURN = "mensagem Noise fora de ordem";
constexpr const char* NONCE_SPENT = "contador Noise esgotado";

ByteView text_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Result<KeyPair> generate_keypair() {
    auto private_key = random_key();
    if (!private_key) {
        return fail(private_key.error());
    }
    auto public_key = x25519_public(*private_key);
    if (!public_key) {
        return fail(public_key.error());
    }
    return KeyPair{*private_key, *public_key};
}

// --- CipherState ---

void CipherState::initialize_key(const SecretKey& key) {
    key_ = key;
    nonce_ = 0;
}

Result<void> CipherState::take_nonce() {
    // The largest value is reserved by Noise; no channel lives long enough to reach it.
    if (nonce_ == std::numeric_limits<std::uint64_t>::max()) {
        return fail(NONCE_SPENT);
    }
    return {};
}

Result<std::size_t> CipherState::encrypt_with_ad(ByteView ad, ByteView head, ByteView body,
                                                 MutableBytes out) {
    const std::size_t text_size = head.size() + body.size();
    if (!key_) {
        if (out.size() < text_size) {
            return fail(TOO_LONG);
        }
        std::copy(head.begin(), head.end(), out.begin());
        std::copy(body.begin(), body.end(), out.begin() + static_cast<std::ptrdiff_t>(head.size()));
        return text_size;
    }
    if (out.size() < text_size + TAG_LEN) {
        return fail(TOO_LONG);
    }
    if (auto ok = take_nonce(); !ok) {
        return fail(ok.error());
    }
    if (auto ok = aead_.seal(*key_, nonce_, ad, head, body, out); !ok) {
        return fail(ok.error());
    }
    ++nonce_;
    return text_size + TAG_LEN;
}

Result<std::size_t> CipherState::decrypt_with_ad(ByteView ad, ByteView in, MutableBytes out) {
    const std::size_t tag = key_ ? TAG_LEN : 0;
    if (in.size() < tag) {
        return fail(DECRYPT_FAILED);
    }
    if (out.size() < in.size() - tag) {
        return fail(TOO_LONG);
    }
    return decrypt_with_ad(ad, in, {}, out.first(in.size() - tag));
}

Result<std::size_t> CipherState::decrypt_with_ad(ByteView ad, ByteView in, MutableBytes head,
                                                 MutableBytes body) {
    const std::size_t text_size = head.size() + body.size();
    if (!key_) {
        if (in.size() != text_size) {
            return fail(TOO_LONG);
        }
        std::copy_n(in.begin(), head.size(), head.begin());
        std::copy(in.begin() + static_cast<std::ptrdiff_t>(head.size()), in.end(), body.begin());
        return text_size;
    }
    if (in.size() != text_size + TAG_LEN) {
        return fail(in.size() < TAG_LEN ? DECRYPT_FAILED : TOO_LONG);
    }
    if (auto ok = take_nonce(); !ok) {
        return fail(ok.error());
    }
    if (auto ok = aead_.open(*key_, nonce_, ad, in, head, body); !ok) {
        return fail(ok.error());
    }
    ++nonce_;
    return text_size;
}

// --- SymmetricState ---

SymmetricState::SymmetricState(std::string_view protocol_name) {
    if (protocol_name.size() <= HASH_LEN) {
        std::copy(protocol_name.begin(), protocol_name.end(), hash_.begin());
    } else {
        hash_ = blake2s({text_bytes(protocol_name)});
    }
    chaining_key_ = hash_;
}

void SymmetricState::mix_key(ByteView input) {
    Secret<HASH_LEN> chaining_key;
    Secret<HASH_LEN> cipher_key;
    hkdf(chaining_key_, input, chaining_key, cipher_key);
    std::copy_n(chaining_key.data(), HASH_LEN, chaining_key_.begin());
    cipher_.initialize_key(cipher_key);
}

void SymmetricState::mix_hash(ByteView data) {
    hash_ = blake2s({hash_, data});
}

Result<std::size_t> SymmetricState::encrypt_and_hash(ByteView plaintext, MutableBytes out) {
    auto written = cipher_.encrypt_with_ad(hash_, {}, plaintext, out);
    if (written) {
        mix_hash(out.first(*written));
    }
    return written;
}

Result<std::size_t> SymmetricState::decrypt_and_hash(ByteView ciphertext, MutableBytes out) {
    auto read = cipher_.decrypt_with_ad(hash_, ciphertext, out);
    if (read) {
        mix_hash(ciphertext);
    }
    return read;
}

std::pair<CipherState, CipherState> SymmetricState::split() const {
    Secret<HASH_LEN> first_key;
    Secret<HASH_LEN> second_key;
    hkdf(chaining_key_, {}, first_key, second_key);
    std::pair<CipherState, CipherState> states;
    states.first.initialize_key(first_key);
    states.second.initialize_key(second_key);
    return states;
}

// --- Handshake ---

Result<Handshake> Handshake::start(bool initiator, const SecretKey& static_private,
                                   ByteView prologue, std::optional<SecretKey> ephemeral) {
    auto static_key = AgreementKey::make(static_private);
    if (!static_key) {
        return fail(static_key.error());
    }
    return start(initiator, *static_key, prologue, std::move(ephemeral));
}

Result<Handshake> Handshake::start(bool initiator, const AgreementKey& static_key,
                                   ByteView prologue, std::optional<SecretKey> ephemeral) {
    if (!ephemeral) {
        auto drawn = random_key();
        if (!drawn) {
            return fail(drawn.error());
        }
        ephemeral = *drawn;
    }
    auto ephemeral_key = AgreementKey::make(*ephemeral);
    if (!ephemeral_key) {
        return fail(ephemeral_key.error());
    }
    return Handshake(initiator, static_key, std::move(*ephemeral_key), prologue);
}

Handshake::Handshake(bool initiator, AgreementKey static_key, AgreementKey ephemeral,
                     ByteView prologue)
    : initiator_(initiator),
      symmetric_(PROTOCOL_NAME),
      static_key_(std::move(static_key)),
      ephemeral_(std::move(ephemeral)) {
    symmetric_.mix_hash(prologue);
}

bool Handshake::finished() const {
    return step_ >= 3;
}

// The initiator writes messages 1 and 3, the responder message 2.
bool Handshake::my_turn_to_write() const {
    return !finished() && (step_ % 2 == 0) == initiator_;
}

Result<std::size_t> Handshake::write_token(Token token, MutableBytes out) {
    switch (token) {
        case Token::E: {
            const PublicKey& ephemeral_public = ephemeral_.public_key();
            if (out.size() < KEY_LEN) {
                return fail(TOO_LONG);
            }
            std::copy(ephemeral_public.begin(), ephemeral_public.end(), out.begin());
            symmetric_.mix_hash(ephemeral_public);
            return KEY_LEN;
        }
        case Token::S:
            return symmetric_.encrypt_and_hash(static_key_.public_key(), out);
        default:
            if (auto mixed = mix_dh(token); !mixed) {
                return fail(mixed.error());
            }
            return 0;
    }
}

Result<ByteView> Handshake::read_token(Token token, ByteView message) {
    switch (token) {
        case Token::E:
            if (message.size() < KEY_LEN) {
                return fail(TOO_SHORT);
            }
            std::copy_n(message.begin(), KEY_LEN, remote_ephemeral_.begin());
            symmetric_.mix_hash(remote_ephemeral_);
            return message.subspan(KEY_LEN);
        case Token::S: {
            const std::size_t size = KEY_LEN + (symmetric_.has_key() ? TAG_LEN : 0);
            if (message.size() < size) {
                return fail(TOO_SHORT);
            }
            PublicKey remote{};
            if (auto read = symmetric_.decrypt_and_hash(message.first(size), remote); !read) {
                return fail(read.error());
            }
            remote_static_ = remote;
            return message.subspan(size);
        }
        default:
            if (auto mixed = mix_dh(token); !mixed) {
                return fail(mixed.error());
            }
            return message;
    }
}

Result<void> Handshake::mix_dh(Token token) {
    // es: the initiator's ephemeral with the responder's static; se the other way round.
    const bool use_local_ephemeral = token == Token::EE || (token == Token::ES) == initiator_;
    const bool use_remote_ephemeral = token == Token::EE || (token == Token::SE) == initiator_;
    if (!use_remote_ephemeral && !remote_static_) {
        return fail(DH_FAILED);
    }
    const AgreementKey& local = use_local_ephemeral ? ephemeral_ : static_key_;
    const PublicKey& remote = use_remote_ephemeral ? remote_ephemeral_ : *remote_static_;
    auto shared = local.agree(remote);
    if (!shared) {
        return fail(shared.error());
    }
    symmetric_.mix_key(shared->view());
    return {};
}

std::span<const Handshake::Token> Handshake::pattern(std::size_t step) {
    static constexpr Token first[] = {Token::E};
    static constexpr Token second[] = {Token::E, Token::EE, Token::S, Token::ES};
    static constexpr Token third[] = {Token::S, Token::SE};
    static constexpr std::span<const Token> messages[] = {first, second, third};
    return messages[step];
}

Result<std::size_t> Handshake::write_message(ByteView payload, MutableBytes out) {
    if (!my_turn_to_write()) {
        return fail(OUT_OF_TURN);
    }
    std::size_t written = 0;
    for (Token token : pattern(step_)) {
        auto size = write_token(token, out.subspan(written));
        if (!size) {
            return fail(size.error());
        }
        written += *size;
    }
    auto size = symmetric_.encrypt_and_hash(payload, out.subspan(written));
    if (!size) {
        return fail(size.error());
    }
    written += *size;
    if (written > MAX_MESSAGE) {
        return fail(TOO_LONG);
    }
    ++step_;
    return written;
}

Result<std::vector<std::uint8_t>> Handshake::read_message(ByteView message) {
    if (finished() || my_turn_to_write()) {
        return fail(OUT_OF_TURN);
    }
    if (message.size() > MAX_MESSAGE) {
        return fail(TOO_LONG);
    }
    ByteView rest = message;
    for (Token token : pattern(step_)) {
        auto after = read_token(token, rest);
        if (!after) {
            return fail(after.error());
        }
        rest = *after;
    }
    const std::size_t tag = symmetric_.has_key() ? TAG_LEN : 0;
    if (rest.size() < tag) {
        return fail(TOO_SHORT);
    }
    std::vector<std::uint8_t> payload(rest.size() - tag);
    if (auto read = symmetric_.decrypt_and_hash(rest, payload); !read) {
        return fail(read.error());
    }
    ++step_;
    return payload;
}

Result<Transport> Handshake::into_transport() const {
    if (!finished()) {
        return fail(OUT_OF_TURN);
    }
    auto [initiator_to_responder, responder_to_initiator] = symmetric_.split();
    if (initiator_) {
        return Transport(std::move(initiator_to_responder), std::move(responder_to_initiator));
    }
    return Transport(std::move(responder_to_initiator), std::move(initiator_to_responder));
}

}  // namespace kiv::noise
