// What the benchmarks of the pages in a real web view share: the fixture pages' table, assets
// compressed as the table keeps them and assembled, the views' options, and a number of a
// page's answer.
#pragma once

#include <brotli/encode.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "pages.hpp"

namespace tessaloom::web {
std::span<const EmbeddedAsset> fixture_assets();
std::span<const std::string_view> fixture_script_hashes();
}  // namespace tessaloom::web

namespace bench {

// The number `key` of a page's answer; 0 when it has none.
inline double number(const kiv::json::Value& object, std::string_view key) {
    const kiv::json::Value* v = object.find(key);
    if (!v)
        return 0;
    if (auto* d = v->get<double>())
        return *d;
    if (auto* u = v->get<std::uint64_t>())
        return static_cast<double>(*u);
    if (auto* s = v->get<std::int64_t>())
        return static_cast<double>(*s);
    return 0;
}

// `bytes` as an asset of the table keeps them (brotli at `quality`).
inline std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& bytes, int quality) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()));
    std::size_t size = out.size();
    BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                          bytes.data(), &size, out.data());
    out.resize(size);
    return out;
}

// The table's assets; a table that does not assemble ends the benchmark.
inline tessaloom::web::Assets assembled(std::span<const tessaloom::web::EmbeddedAsset> table,
                                        std::span<const std::string_view> script_hashes) {
    auto assets = tessaloom::web::Assets::assemble(table, script_hashes);
    if (!assets) {
        std::fprintf(stderr, "%s\n", assets.error().text().c_str());
        std::exit(1);
    }
    return std::move(*assets);
}

// The web views' options: web data in `dir`, the pages in Portuguese.
inline tessaloom::web::Options options_in(const std::filesystem::path& dir) {
    tessaloom::web::Options options;
    options.data_dir = dir;
    options.languages = tessaloom::web::preferred_languages(0);
    return options;
}

}  // namespace bench
