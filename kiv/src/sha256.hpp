// SHA-256 fed piece by piece, for items that are streamed and never whole in memory, and its
// lower-case hexadecimal text as the file and set messages carry it.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kiv {

class Sha256 {
  public:
    Sha256();
    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    // 64 lower-case hexadecimal digits of everything fed so far; ends the hashing.
    std::string hex();

  private:
    struct Free {
        void operator()(EVP_MD_CTX* context) const;
    };
    std::unique_ptr<EVP_MD_CTX, Free> context_;
};

std::string sha256_hex(std::string_view bytes);

}  // namespace kiv
