#include "update/ed25519.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <memory>

namespace kiv::update {
namespace {

struct BnDeleter {
    void operator()(BIGNUM* n) const { BN_free(n); }
};
struct CtxDeleter {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

Bn number() {
    return Bn(BN_new());
}

// p = 2^255 - 19 and d = -121665 / 121666 mod p.
bool curve_constants(BIGNUM* p, BIGNUM* d, BN_CTX* ctx) {
    Bn numerator = number(), denominator = number();
    return BN_set_word(p, 1) && BN_lshift(p, p, 255) && BN_sub_word(p, 19) &&
           BN_set_word(numerator.get(), 121665) && BN_sub(numerator.get(), p, numerator.get()) &&
           BN_set_word(denominator.get(), 121666) &&
           BN_mod_inverse(denominator.get(), denominator.get(), p, ctx) != nullptr &&
           BN_mod_mul(d, numerator.get(), denominator.get(), p, ctx);
}

}  // namespace

bool is_curve_point(std::span<const std::uint8_t> key) {
    if (key.size() != 32)
        return false;
    std::array<std::uint8_t, 32> y_bytes{};
    std::copy(key.begin(), key.end(), y_bytes.begin());
    const bool x_odd = (y_bytes[31] & 0x80) != 0;
    y_bytes[31] &= 0x7f;
    std::unique_ptr<BN_CTX, CtxDeleter> ctx(BN_CTX_new());
    Bn p = number(), d = number(), y = number(), y2 = number(), u = number(), v = number(),
       x2 = number(), x = number();
    if (!ctx || !p || !d || !y || !y2 || !u || !v || !x2 || !x)
        return false;
    if (!curve_constants(p.get(), d.get(), ctx.get()))
        return false;
    if (BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), y.get()) == nullptr)
        return false;
    if (BN_cmp(y.get(), p.get()) >= 0)
        return false;  // not canonical
    // x^2 = (y^2 - 1) / (d y^2 + 1)
    if (!BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()) ||
        !BN_mod_sub(u.get(), y2.get(), BN_value_one(), p.get(), ctx.get()) ||
        !BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()) ||
        !BN_mod_add(v.get(), v.get(), BN_value_one(), p.get(), ctx.get()) ||
        BN_mod_inverse(v.get(), v.get(), p.get(), ctx.get()) == nullptr ||
        !BN_mod_mul(x2.get(), u.get(), v.get(), p.get(), ctx.get()))
        return false;
    if (BN_is_zero(x2.get()))
        return !x_odd;
    const bool square = BN_mod_sqrt(x.get(), x2.get(), p.get(), ctx.get()) != nullptr;
    ERR_clear_error();  // "not a square" is an answer here, not a fault to report later
    return square;
}

bool ed25519_verify(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature) {
    if (key.size() != 32 || signature.size() != 64)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> public_key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
        EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!public_key || !ctx)
        return false;
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, public_key.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
}

}  // namespace kiv::update
