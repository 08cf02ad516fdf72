// Noise_XX_25519_ChaChaPoly_BLAKE2s: the handshake that authenticates both ends of a peer channel
// and the transport state it leaves behind. A small state machine over the primitives of
// crypto.hpp; only the XX pattern is built, without pre-shared keys. Keys are wiped when the
// states holding them go away.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "noise/crypto.hpp"

namespace kiv::noise {

inline constexpr std::string_view PROTOCOL_NAME = "Noise_XX_25519_ChaChaPoly_BLAKE2s";
// The largest message Noise allows, handshake and transport alike.
inline constexpr std::size_t MAX_MESSAGE = 65535;

struct KeyPair {
    SecretKey private_key;
    PublicKey public_key;
};

// A fresh Curve25519 key pair from the system's random source.
Result<KeyPair> generate_keypair();

// One direction's key and nonce. Without a key it passes text through unchanged, as the first
// handshake message needs.
class CipherState {
  public:
    bool has_key() const { return key_.has_value(); }
    void initialize_key(const SecretKey& key);

    // Seals head and body as one plaintext; out holds their sizes plus TAG_LEN (plus nothing
    // without a key). Returns the number of bytes written.
    Result<std::size_t> encrypt_with_ad(ByteView ad, ByteView head, ByteView body,
                                        MutableBytes out);
    // Opens `in` into out, which holds in.size() - TAG_LEN bytes (in.size() without a key) and
    // may be `in` itself. A failed opening leaves the nonce unchanged.
    Result<std::size_t> decrypt_with_ad(ByteView ad, ByteView in, MutableBytes out);
    // Opens `in` into two places: its first head.size() plaintext bytes into head, the rest into
    // body, which together hold exactly the plaintext.
    Result<std::size_t> decrypt_with_ad(ByteView ad, ByteView in, MutableBytes head,
                                        MutableBytes body);

  private:
    Result<void> take_nonce();

    std::optional<SecretKey> key_;
    std::uint64_t nonce_ = 0;
    Aead aead_;
};

// The chaining key, the handshake hash and the handshake's cipher state.
class SymmetricState {
  public:
    explicit SymmetricState(std::string_view protocol_name);
    SymmetricState(SymmetricState&&) = default;
    SymmetricState& operator=(SymmetricState&&) = default;
    // The chaining key leads to every later key, so it is wiped like them.
    ~SymmetricState() { OPENSSL_cleanse(chaining_key_.data(), chaining_key_.size()); }

    void mix_key(ByteView input);
    void mix_hash(ByteView data);
    Result<std::size_t> encrypt_and_hash(ByteView plaintext, MutableBytes out);
    Result<std::size_t> decrypt_and_hash(ByteView ciphertext, MutableBytes out);
    // The two transport cipher states: initiator to responder, then responder to initiator.
    std::pair<CipherState, CipherState> split() const;
    const Hash& handshake_hash() const { return hash_; }
    bool has_key() const { return cipher_.has_key(); }

  private:
    Hash chaining_key_{};
    Hash hash_{};
    CipherState cipher_;
};

// The two directions after the handshake, each with its own nonce.
class Transport {
  public:
    Transport(CipherState sending, CipherState receiving)
        : sending_(std::move(sending)), receiving_(std::move(receiving)) {}

    // Seals head and body as one message into out (head.size() + body.size() + TAG_LEN bytes).
    Result<std::size_t> encrypt(ByteView head, ByteView body, MutableBytes out) {
        return sending_.encrypt_with_ad({}, head, body, out);
    }
    // Opens a message in place; returns the plaintext's length.
    Result<std::size_t> decrypt_in_place(MutableBytes message) {
        return receiving_.decrypt_with_ad({}, message, message);
    }
    Result<std::size_t> decrypt(ByteView in, MutableBytes out) {
        return receiving_.decrypt_with_ad({}, in, out);
    }
    // Opens a message into a header and a body kept apart.
    Result<std::size_t> decrypt(ByteView in, MutableBytes head, MutableBytes body) {
        return receiving_.decrypt_with_ad({}, in, head, body);
    }

  private:
    CipherState sending_;
    CipherState receiving_;
};

// One side of an XX handshake:  -> e;  <- e, ee, s, es;  -> s, se.
class Handshake {
  public:
    // The ephemeral key is drawn and made ready here, before the first message, unless one is
    // given (tests use fixed ones to reproduce published vectors): a responder makes it while it
    // waits for the initiator.
    static Result<Handshake> start(bool initiator, const SecretKey& static_private,
                                   ByteView prologue,
                                   std::optional<SecretKey> ephemeral = std::nullopt);
    // The same with the static key already made ready, as a key that serves many handshakes is.
    static Result<Handshake> start(bool initiator, const AgreementKey& static_key,
                                   ByteView prologue,
                                   std::optional<SecretKey> ephemeral = std::nullopt);

    // Writes the next message with the payload into out; returns its length.
    Result<std::size_t> write_message(ByteView payload, MutableBytes out);
    // Reads the next message; returns its payload.
    Result<std::vector<std::uint8_t>> read_message(ByteView message);

    bool finished() const;
    bool my_turn_to_write() const;
    const std::optional<PublicKey>& remote_static() const { return remote_static_; }
    const Hash& handshake_hash() const { return symmetric_.handshake_hash(); }
    // The transport state, once finished: the initiator sends with the first cipher state.
    Result<Transport> into_transport() const;

  private:
    Handshake(bool initiator, AgreementKey static_key, AgreementKey ephemeral, ByteView prologue);

    enum class Token : std::uint8_t { E, S, EE, ES, SE };
    static std::span<const Token> pattern(std::size_t step);
    Result<std::size_t> write_token(Token token, MutableBytes out);
    Result<ByteView> read_token(Token token, ByteView message);
    Result<void> mix_dh(Token token);

    bool initiator_;
    SymmetricState symmetric_;
    AgreementKey static_key_;
    AgreementKey ephemeral_;
    std::optional<PublicKey> remote_static_;
    PublicKey remote_ephemeral_{};
    std::size_t step_ = 0;
};

}  // namespace kiv::noise
