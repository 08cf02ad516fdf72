// The embedded web pages as the build generates them (embed_assets.py): each file of the pages'
// folder Brotli-compressed under its key ("/index.html"), and the SHA-256 hash sources of its
// scripts for the content security policy.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace tessaloom::web {

struct EmbeddedAsset {
    std::string_view key;                   // the path in the folder, with a leading "/"
    std::span<const unsigned char> brotli;  // the compressed bytes
    std::size_t size;                       // the size of the file itself
};

std::span<const EmbeddedAsset> embedded_assets();
// "'sha256-…'" for every script of the folder.
std::span<const std::string_view> embedded_script_hashes();

}  // namespace tessaloom::web
