// The primitives under the Noise state machine, over OpenSSL's EVP interface: Curve25519 key
// agreement, BLAKE2s with its HMAC and the Noise HKDF, and ChaCha20-Poly1305 with the Noise nonce
// layout. Secrets live in Secret<N>, which wipes its bytes when it goes away.
#pragma once

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>

#include "error.hpp"

struct evp_cipher_ctx_st;
struct evp_pkey_st;

namespace kiv::noise {

inline constexpr std::size_t KEY_LEN = 32;
inline constexpr std::size_t HASH_LEN = 32;
inline constexpr std::size_t TAG_LEN = 16;

using Hash = std::array<std::uint8_t, HASH_LEN>;
using PublicKey = std::array<std::uint8_t, KEY_LEN>;
using ByteView = std::span<const std::uint8_t>;
using MutableBytes = std::span<std::uint8_t>;

// Fixed-size secret bytes, wiped on destruction and before being overwritten by assignment.
template <std::size_t N>
class Secret {
  public:
    Secret() = default;
    explicit Secret(ByteView bytes) { assign(bytes); }
    Secret(const Secret& other) : bytes_(other.bytes_) {}
    Secret& operator=(const Secret& other) {
        if (this != &other) {
            bytes_ = other.bytes_;
        }
        return *this;
    }
    ~Secret() { OPENSSL_cleanse(bytes_.data(), N); }

    void assign(ByteView bytes) { std::copy_n(bytes.begin(), N, bytes_.begin()); }
    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    ByteView view() const { return bytes_; }
    static constexpr std::size_t size() { return N; }
    // Compared in constant time.
    friend bool operator==(const Secret& a, const Secret& b) {
        return CRYPTO_memcmp(a.bytes_.data(), b.bytes_.data(), N) == 0;
    }

  private:
    std::array<std::uint8_t, N> bytes_{};
};

using SecretKey = Secret<KEY_LEN>;

// Texts of the Noise component's errors.
inline constexpr const char* DECRYPT_FAILED = "falha de autenticação na mensagem Noise";
inline constexpr const char* DH_FAILED = "falha na troca de chaves Noise";
inline constexpr const char* CRYPTO_FAILED = "falha da biblioteca criptográfica";

// A Curve25519 private key made ready for key agreement, with its public key. Making one
// derives the public key, which costs about as much as an agreement, so a key that serves
// several agreements (an ephemeral key's, the identity's over many handshakes) is made once.
// Copies share the prepared key; it may serve several threads at once.
class AgreementKey {
  public:
    static Result<AgreementKey> make(const SecretKey& private_key);
    const PublicKey& public_key() const { return public_key_; }
    // The shared secret with a remote public key.
    Result<SecretKey> agree(const PublicKey& remote_public) const;

  private:
    struct Free {
        void operator()(evp_pkey_st* key) const;
    };
    std::shared_ptr<evp_pkey_st> key_;
    PublicKey public_key_{};
};

// Curve25519: the public key of a private key, and the shared secret of a key agreement.
Result<PublicKey> x25519_public(const SecretKey& private_key);
Result<SecretKey> x25519(const SecretKey& private_key, const PublicKey& remote_public);
// 32 bytes from the system's random source.
Result<SecretKey> random_key();

// BLAKE2s-256 of the concatenation of the parts.
Hash blake2s(std::initializer_list<ByteView> parts);
// HMAC-BLAKE2s of the concatenation of the parts.
Hash hmac_blake2s(ByteView key, std::initializer_list<ByteView> parts);
// The Noise HKDF with two outputs (the third is never needed by the XX pattern).
void hkdf(const Hash& chaining_key, ByteView input, Secret<HASH_LEN>& out1, Secret<HASH_LEN>& out2);

inline constexpr std::size_t NONCE_LEN = 12;
using Nonce = std::array<std::uint8_t, NONCE_LEN>;

// The Noise nonce layout: four zero bytes and the 64-bit little-endian counter.
Nonce noise_nonce(std::uint64_t counter);

// ChaCha20-Poly1305 under one key, by default with the Noise nonce layout; the raw form takes
// the 12 nonce bytes as they are, for envelopes that lay them out otherwise. The plaintext may
// come in two parts, and opening may put it into two places, so a header and a body travel
// together without first being copied into or out of one buffer.
class Aead {
  public:
    Aead();
    ~Aead();
    Aead(Aead&&) noexcept;
    Aead& operator=(Aead&&) noexcept;

    // out holds head.size() + body.size() + TAG_LEN bytes.
    Result<void> seal(const SecretKey& key, std::uint64_t nonce, ByteView ad, ByteView head,
                      ByteView body, MutableBytes out);
    Result<void> seal(const SecretKey& key, const Nonce& nonce, ByteView ad, ByteView head,
                      ByteView body, MutableBytes out);
    // out holds in.size() - TAG_LEN bytes; it may be the start of `in` itself (in place).
    Result<void> open(const SecretKey& key, std::uint64_t nonce, ByteView ad, ByteView in,
                      MutableBytes out);
    Result<void> open(const SecretKey& key, const Nonce& nonce, ByteView ad, ByteView in,
                      MutableBytes out);
    // The first head.size() bytes of the plaintext into head, the rest into body; head and body
    // together hold in.size() - TAG_LEN bytes. Both are wiped when the tag does not verify.
    Result<void> open(const SecretKey& key, std::uint64_t nonce, ByteView ad, ByteView in,
                      MutableBytes head, MutableBytes body);
    Result<void> open(const SecretKey& key, const Nonce& nonce, ByteView ad, ByteView in,
                      MutableBytes head, MutableBytes body);

  private:
    bool start(const SecretKey& key, const std::uint8_t* iv, int encrypt);

    struct Free {
        void operator()(evp_cipher_ctx_st* context) const;
    };
    std::unique_ptr<evp_cipher_ctx_st, Free> context_;
    bool started_ = false;
    // The key and direction the context holds, so a stream of messages under one key sets only
    // the nonce.
    SecretKey keyed_;
    int keyed_encrypt_ = -1;
};

}  // namespace kiv::noise
