// A throwaway Ed25519 key for tests that sign update manifests in-process.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct evp_pkey_st;

namespace kiv::test {

class Signer {
  public:
    Signer();
    // The public key as 43 base64url characters.
    std::string public_key() const;
    // The signature of the bytes of `text`, base64url.
    std::string sign(std::string_view text) const;
    // An envelope {"dados":…,"assinatura":…} around the manifest JSON.
    std::string envelope(std::string_view manifest_json) const;

  private:
    std::shared_ptr<evp_pkey_st> key_;
};

}  // namespace kiv::test
