// PNG pictures as 8-bit RGBA pixels, over libpng: the clipboard and the copied-picture transfer
// encode and decode with it. Decoding checks the header's dimensions against the caller's byte
// limit before any pixel buffer exists, so a tiny file cannot claim a huge picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "error.hpp"

namespace kiv::png {

struct Picture {
    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<std::uint8_t> rgba;  // width × height × 4 bytes, rows top to bottom
};

// zlib levels: the fast one the program sends with, and libpng's default for comparison.
inline constexpr int FAST = 1;
inline constexpr int DEFAULT = -1;

// Encodes width × height × 4 RGBA bytes; zero dimensions and inconsistent sizes are refused.
Result<std::vector<std::uint8_t>> encode(std::size_t width, std::size_t height,
                                         std::span<const std::uint8_t> rgba, int level = FAST);

// Decodes any PNG to 8-bit RGBA; "imagem grande demais" when width × height × 4 exceeds
// `max_bytes`; libpng's own text for a broken file.
Result<Picture> decode(std::span<const std::uint8_t> bytes, std::uint64_t max_bytes);

}  // namespace kiv::png
