#include "assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

#include <fmt/format.h>

#include "hex.hpp"

namespace tessaloom::web {

std::string page_uri(std::string_view page) {
    return fmt::format("{}/{}", ORIGIN, page);
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = kiv::hex::digit_value(text[i + 1]), low = kiv::hex::digit_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string media_type(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},
    }};
    for (const auto& [extension, type] : types) {
        if (key.ends_with(extension))
            return std::string(type);
    }
    return "application/octet-stream";
}

kiv::Result<std::string> brotli_decompress(std::span<const unsigned char> compressed,
                                           std::size_t size) {
    // One byte more than expected tells a longer stream from an exact one.
    std::string probe(size + 1, '\0');
    std::size_t decoded = probe.size();
    auto status = BrotliDecoderDecompress(compressed.size(), compressed.data(), &decoded,
                                          reinterpret_cast<std::uint8_t*>(probe.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != size)
        return kiv::fail("o conteúdo embutido não se descomprime");
    probe.resize(size);
    return probe;
}

kiv::Result<Assets> Assets::assemble(std::span<const EmbeddedAsset> table,
                                     std::span<const std::string_view> script_hashes) {
    Assets assets;
    assets.table_ = table;
    assets.hashes_.assign(script_hashes.begin(), script_hashes.end());
    if (!assets.find("/index.html"))
        return kiv::fail("o conteúdo embutido não tem \"/index.html\"");
    for (const auto& asset : table) {
        if (auto bytes = brotli_decompress(asset.brotli, asset.size); !bytes)
            return kiv::fail(fmt::format("{} {}", bytes.error().text(), asset.key));
    }
    return assets;
}

const EmbeddedAsset* Assets::find(std::string_view key) const {
    for (const auto& asset : table_) {
        if (asset.key == key)
            return &asset;
    }
    return nullptr;
}

std::string_view Assets::resolve(std::string_view request_path) const {
    if (request_path.ends_with('/'))
        request_path.remove_suffix(1);
    std::string path = percent_decode(request_path);
    if (path.empty())
        path = "index.html";
    if (path.starts_with('/'))
        path.erase(0, 1);
    const std::array<std::string, 3> candidates{"/" + path, "/" + path + ".html",
                                                "/" + path + "/index.html"};
    for (const auto& candidate : candidates) {
        if (const auto* asset = find(candidate))
            return asset->key;
    }
    return find("/index.html")->key;
}

Response Assets::serve(std::string_view request_path) const {
    Response response;
    response.key = std::string(resolve(request_path));
    // Assembly checked that every asset decompresses.
    response.bytes = get(response.key).value_or(std::string());
    response.media_type = media_type(response.key);
    if (response.key.ends_with(".html"))
        response.policy = policy();
    return response;
}

std::optional<std::string> Assets::get(std::string_view key) const {
    const auto* asset = find(key);
    if (!asset)
        return std::nullopt;
    auto bytes = brotli_decompress(asset->brotli, asset->size);
    if (!bytes)
        return std::nullopt;
    return std::move(*bytes);
}

std::vector<std::string_view> Assets::keys() const {
    std::vector<std::string_view> keys;
    for (const auto& asset : table_)
        keys.push_back(asset.key);
    return keys;
}

std::string Assets::policy() const {
    std::string scripts = "'self'";
    for (const auto& hash : hashes_) {
        if (!hash.empty())
            scripts += " " + hash;
    }
    return fmt::format(
        "default-src 'self'; script-src {}; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data:; font-src 'self'; connect-src {}:",
        scripts, SCHEME);
}

}  // namespace tessaloom::web
