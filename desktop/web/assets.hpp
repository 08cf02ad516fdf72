// The shell's source of its pages: the embedded table, checked once at start-up, served by our own
// URI scheme only (never the file system). A request path resolves to a key of the table, at
// worst "/index.html"; HTML responses carry the content security policy with the scripts' hashes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "embedded.hpp"
#include "error.hpp"

namespace tessaloom::web {

// Our scheme, registered as secure. Pages live under ORIGIN; the pairing link's scheme is another.
inline constexpr std::string_view SCHEME = "tessaloom-ui";
inline constexpr std::string_view ORIGIN = "tessaloom-ui://app";

// The address of a page of the table, e.g. page_uri("index.html#main").
std::string page_uri(std::string_view page);

struct Response {
    std::string key;                    // the asset served
    std::string bytes;                  // decompressed
    std::string media_type;             // from the key's extension
    std::optional<std::string> policy;  // the Content-Security-Policy header of HTML responses
};

class Assets {
  public:
    // Checks that "/index.html" exists and that every asset decompresses to its size.
    static kiv::Result<Assets> assemble(std::span<const EmbeddedAsset> table,
                                        std::span<const std::string_view> script_hashes);
    static kiv::Result<Assets> assemble_embedded() {
        return assemble(embedded_assets(), embedded_script_hashes());
    }

    // The key a request path (without query or fragment) is served from.
    std::string_view resolve(std::string_view request_path) const;
    Response serve(std::string_view request_path) const;
    // The decompressed bytes of a key, or nothing.
    std::optional<std::string> get(std::string_view key) const;
    std::vector<std::string_view> keys() const;
    // The content security policy of the pages: only our own files, inline style attributes,
    // images from data URLs, and connections to our scheme only.
    std::string policy() const;

  private:
    std::span<const EmbeddedAsset> table_;
    std::vector<std::string> hashes_;
    const EmbeddedAsset* find(std::string_view key) const;
};

// Percent-decoding of a request path; an escape that is not two hexadecimal digits stays as
// written.
std::string percent_decode(std::string_view text);
std::string media_type(std::string_view key);
kiv::Result<std::string> brotli_decompress(std::span<const unsigned char> compressed,
                                           std::size_t size);

}  // namespace tessaloom::web
