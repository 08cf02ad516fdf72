#include "noise/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "thread.hpp"

namespace kiv::noise {

namespace {

constexpr std::size_t BLAKE2S_BLOCK = 64;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct MdContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Fetched once: an implicit fetch on every call would cost a lookup per message.
const EVP_MD* blake2s_md() {
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "BLAKE2S-256", nullptr);
    if (md == nullptr) {
        panic("OpenSSL não oferece BLAKE2S-256");
    }
    return md;
}

const EVP_CIPHER* chacha_cipher() {
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    if (cipher == nullptr) {
        panic("OpenSSL não oferece ChaCha20-Poly1305");
    }
    return cipher;
}

Pkey private_pkey(const SecretKey& key) {
    return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, key.data(), KEY_LEN));
}

// EVP lengths are int; every caller bounds its buffers far below INT_MAX.
int int_size(std::size_t size) {
    return static_cast<int>(size);
}

}  // namespace

Nonce noise_nonce(std::uint64_t counter) {
    Nonce nonce{};
    for (std::size_t i = 0; i < 8; ++i) {
        nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
    }
    return nonce;
}

void AgreementKey::Free::operator()(evp_pkey_st* key) const {
    EVP_PKEY_free(key);
}

Result<AgreementKey> AgreementKey::make(const SecretKey& private_key) {
    AgreementKey made;
    made.key_.reset(private_pkey(private_key).release(), Free{});
    std::size_t length = made.public_key_.size();
    if (!made.key_ ||
        EVP_PKEY_get_raw_public_key(made.key_.get(), made.public_key_.data(), &length) != 1 ||
        length != made.public_key_.size()) {
        return fail(DH_FAILED);
    }
    return made;
}

Result<SecretKey> AgreementKey::agree(const PublicKey& remote_public) const {
    Pkey remote(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, remote_public.data(),
                                            remote_public.size()));
    if (!remote) {
        return fail(DH_FAILED);
    }
    std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree> context(
        EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
    SecretKey shared;
    std::size_t length = shared.size();
    // The peer check only asks whether a raw Curve25519 key holds a public key, which it always
    // does, at the cost of a context of its own. OpenSSL refuses a result of all zeros (a
    // low-order remote key), which Noise allows to abort.
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_derive_set_peer_ex(context.get(), remote.get(), 0) != 1 ||
        EVP_PKEY_derive(context.get(), shared.data(), &length) != 1 || length != KEY_LEN) {
        return fail(DH_FAILED);
    }
    return shared;
}

Result<PublicKey> x25519_public(const SecretKey& private_key) {
    auto key = AgreementKey::make(private_key);
    if (!key) {
        return fail(key.error());
    }
    return key->public_key();
}

Result<SecretKey> x25519(const SecretKey& private_key, const PublicKey& remote_public) {
    auto key = AgreementKey::make(private_key);
    if (!key) {
        return fail(key.error());
    }
    return key->agree(remote_public);
}

Result<SecretKey> random_key() {
    SecretKey key;
    if (RAND_priv_bytes(key.data(), int_size(key.size())) != 1) {
        return fail(CRYPTO_FAILED);
    }
    return key;
}

Hash blake2s(std::initializer_list<ByteView> parts) {
    std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
    Hash out{};
    unsigned int length = 0;
    bool ok = context && EVP_DigestInit_ex(context.get(), blake2s_md(), nullptr) == 1;
    for (ByteView part : parts) {
        ok = ok && EVP_DigestUpdate(context.get(), part.data(), part.size()) == 1;
    }
    if (!ok || EVP_DigestFinal_ex(context.get(), out.data(), &length) != 1) {
        panic("BLAKE2s falhou");
    }
    return out;
}

Hash hmac_blake2s(ByteView key, std::initializer_list<ByteView> parts) {
    // Keys here are hash outputs, never longer than one block, so no pre-hashing is needed.
    Secret<BLAKE2S_BLOCK> inner_pad;
    Secret<BLAKE2S_BLOCK> outer_pad;
    for (std::size_t i = 0; i < BLAKE2S_BLOCK; ++i) {
        const std::uint8_t byte = i < key.size() ? key[i] : 0;
        inner_pad.data()[i] = byte ^ 0x36;
        outer_pad.data()[i] = byte ^ 0x5c;
    }
    std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
    Secret<HASH_LEN> inner;
    Hash out{};
    bool ok = context && EVP_DigestInit_ex(context.get(), blake2s_md(), nullptr) == 1 &&
              EVP_DigestUpdate(context.get(), inner_pad.data(), BLAKE2S_BLOCK) == 1;
    for (ByteView part : parts) {
        ok = ok && EVP_DigestUpdate(context.get(), part.data(), part.size()) == 1;
    }
    ok = ok && EVP_DigestFinal_ex(context.get(), inner.data(), nullptr) == 1 &&
         EVP_DigestInit_ex(context.get(), blake2s_md(), nullptr) == 1 &&
         EVP_DigestUpdate(context.get(), outer_pad.data(), BLAKE2S_BLOCK) == 1 &&
         EVP_DigestUpdate(context.get(), inner.data(), HASH_LEN) == 1 &&
         EVP_DigestFinal_ex(context.get(), out.data(), nullptr) == 1;
    if (!ok) {
        panic("HMAC-BLAKE2s falhou");
    }
    return out;
}

void hkdf(const Hash& chaining_key, ByteView input, Secret<HASH_LEN>& out1,
          Secret<HASH_LEN>& out2) {
    static constexpr std::uint8_t one = 1;
    static constexpr std::uint8_t two = 2;
    Hash temp_key = hmac_blake2s(chaining_key, {input});
    Hash first = hmac_blake2s(temp_key, {ByteView(&one, 1)});
    Hash second = hmac_blake2s(temp_key, {first, ByteView(&two, 1)});
    out1.assign(first);
    out2.assign(second);
    OPENSSL_cleanse(temp_key.data(), temp_key.size());
    OPENSSL_cleanse(first.data(), first.size());
    OPENSSL_cleanse(second.data(), second.size());
}

void Aead::Free::operator()(evp_cipher_ctx_st* context) const {
    EVP_CIPHER_CTX_free(context);
}

Aead::Aead() : context_(EVP_CIPHER_CTX_new()) {
    if (!context_) {
        panic("sem memória para a cifra");
    }
}
Aead::~Aead() = default;
Aead::Aead(Aead&&) noexcept = default;
Aead& Aead::operator=(Aead&&) noexcept = default;

bool Aead::start(const SecretKey& key, const std::uint8_t* iv, int encrypt) {
    // The cipher is named only once: naming it again would rebuild the provider's context.
    const EVP_CIPHER* cipher = started_ ? nullptr : chacha_cipher();
    const bool same_key = started_ && keyed_encrypt_ == encrypt &&
                          CRYPTO_memcmp(keyed_.data(), key.data(), KEY_LEN) == 0;
    started_ = EVP_CipherInit_ex(context_.get(), cipher, nullptr, same_key ? nullptr : key.data(),
                                 iv, encrypt) == 1;
    if (!same_key)
        keyed_ = key;
    keyed_encrypt_ = started_ ? encrypt : -1;
    return started_;
}

Result<void> Aead::seal(const SecretKey& key, std::uint64_t nonce, ByteView ad, ByteView head,
                        ByteView body, MutableBytes out) {
    return seal(key, noise_nonce(nonce), ad, head, body, out);
}

Result<void> Aead::seal(const SecretKey& key, const Nonce& nonce, ByteView ad, ByteView head,
                        ByteView body, MutableBytes out) {
    EVP_CIPHER_CTX* context = context_.get();
    int written = 0;
    bool ok = start(key, nonce.data(), 1);
    ok = ok && (ad.empty() ||
                EVP_EncryptUpdate(context, nullptr, &written, ad.data(), int_size(ad.size())) == 1);
    std::uint8_t* cursor = out.data();
    for (ByteView part : {head, body}) {
        if (!part.empty()) {
            ok = ok && EVP_EncryptUpdate(context, cursor, &written, part.data(),
                                         int_size(part.size())) == 1;
            cursor += part.size();
        }
    }
    ok = ok && EVP_EncryptFinal_ex(context, cursor, &written) == 1 &&
         EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, TAG_LEN, cursor) == 1;
    if (!ok) {
        return fail(CRYPTO_FAILED);
    }
    return {};
}

Result<void> Aead::open(const SecretKey& key, std::uint64_t nonce, ByteView ad, ByteView in,
                        MutableBytes out) {
    return open(key, noise_nonce(nonce), ad, in, out);
}

Result<void> Aead::open(const SecretKey& key, const Nonce& nonce, ByteView ad, ByteView in,
                        MutableBytes out) {
    if (in.size() < TAG_LEN) {
        return fail(DECRYPT_FAILED);
    }
    return open(key, nonce, ad, in, out.first(in.size() - TAG_LEN), {});
}

Result<void> Aead::open(const SecretKey& key, std::uint64_t nonce, ByteView ad, ByteView in,
                        MutableBytes head, MutableBytes body) {
    return open(key, noise_nonce(nonce), ad, in, head, body);
}

Result<void> Aead::open(const SecretKey& key, const Nonce& nonce, ByteView ad, ByteView in,
                        MutableBytes head, MutableBytes body) {
    if (in.size() < TAG_LEN || head.size() + body.size() != in.size() - TAG_LEN) {
        return fail(DECRYPT_FAILED);
    }
    EVP_CIPHER_CTX* context = context_.get();
    const std::size_t text_size = in.size() - TAG_LEN;
    // The tag is copied out first: with in-place opening the plaintext overwrites `in`.
    std::array<std::uint8_t, TAG_LEN> tag{};
    std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(text_size), TAG_LEN, tag.begin());
    int written = 0;
    bool ok = start(key, nonce.data(), 0);
    ok = ok && (ad.empty() ||
                EVP_DecryptUpdate(context, nullptr, &written, ad.data(), int_size(ad.size())) == 1);
    const std::uint8_t* cursor = in.data();
    for (MutableBytes part : {head, body}) {
        if (!part.empty()) {
            ok = ok && EVP_DecryptUpdate(context, part.data(), &written, cursor,
                                         int_size(part.size())) == 1;
            cursor += part.size();
        }
    }
    ok = ok && EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG, TAG_LEN, tag.data()) == 1;
    if (!ok) {
        return fail(CRYPTO_FAILED);
    }
    std::uint8_t none = 0;
    if (EVP_DecryptFinal_ex(context, &none, &written) != 1) {
        OPENSSL_cleanse(head.data(), head.size());
        OPENSSL_cleanse(body.data(), body.size());
        return fail(DECRYPT_FAILED);
    }
    return {};
}

}  // namespace kiv::noise
