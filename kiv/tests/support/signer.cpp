#include "support/signer.hpp"

#include <openssl/evp.h>

#include <vector>

#include "json/escape.hpp"
#include "update/base64url.hpp"

namespace kiv::test {

Signer::Signer() {
    EVP_PKEY* key = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY_keygen_init(ctx.get());
    EVP_PKEY_keygen(ctx.get(), &key);
    key_.reset(key, EVP_PKEY_free);
}

std::string Signer::public_key() const {
    std::vector<std::uint8_t> raw(32);
    std::size_t size = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &size);
    return update::base64url_encode(raw);
}

std::string Signer::sign(std::string_view text) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    std::vector<std::uint8_t> signature(64);
    std::size_t size = signature.size();
    EVP_DigestSign(ctx.get(), signature.data(), &size,
                   reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return update::base64url_encode(signature);
}

std::string Signer::envelope(std::string_view manifest_json) const {
    auto dados = update::base64url_encode(std::span(
        reinterpret_cast<const std::uint8_t*>(manifest_json.data()), manifest_json.size()));
    std::string out = R"({"dados":)";
    json::append_string(out, dados);
    out += R"(,"assinatura":)";
    json::append_string(out, sign(dados));
    out += '}';
    return out;
}

}  // namespace kiv::test
