#include "stream/synthetic.hpp"

#ifdef KIV_TEST_HOOKS

#include <algorithm>
#include <array>
#include <thread>

#include "stream/wire.hpp"

namespace kiv::stream::capture {
namespace {

// Where block `index` of `count` begins along a side of `length` pixels (blocks split the side
// in whole pixels, the same way at any picture size).
std::uint32_t block_edge(std::uint32_t index, std::uint32_t length, std::uint32_t count) {
    return std::uint32_t(std::uint64_t(index) * length / count);
}

std::array<std::uint32_t, STAMP_ROWS> stamp_values(std::uint32_t number, std::uint64_t t_us) {
    return {number, std::uint32_t(t_us >> 32), std::uint32_t(t_us)};
}

}  // namespace

std::uint32_t stamp_block(std::uint32_t width) {
    return std::max<std::uint32_t>(width / STAMP_BITS, 1);
}

SyntheticScreen::SyntheticScreen(std::uint32_t width, std::uint32_t height, Motion motion)
    : width_(width),
      height_(height),
      motion_(motion),
      pixels_(std::size_t(width) * height * 4, 0) {}

Image SyntheticScreen::image() const {
    return Image{pixels_.data(), std::size_t(width_) * 4, width_, height_};
}

void SyntheticScreen::paint(std::uint32_t number, std::uint64_t t_us) {
    // Colour bars sliding right and a light square crossing the screen.
    static constexpr std::array<std::array<std::uint8_t, 3>, 8> palette{{{200, 40, 40},
                                                                         {40, 200, 40},
                                                                         {40, 40, 200},
                                                                         {200, 200, 40},
                                                                         {40, 200, 200},
                                                                         {200, 40, 200},
                                                                         {120, 120, 120},
                                                                         {60, 90, 30}}};
    std::uint32_t shift = number * 8;
    std::uint32_t square = std::max<std::uint32_t>(height_ / 6, 2);
    std::uint32_t square_x = (number * 12) % std::max<std::uint32_t>(width_ - square, 1);
    std::uint32_t square_y = height_ / 2;
    for (std::uint32_t y = 0; y < height_; ++y) {
        std::uint8_t* row = pixels_.data() + std::size_t(y) * width_ * 4;
        bool in_square_rows = y >= square_y && y < square_y + square;
        for (std::uint32_t x = 0; x < width_; ++x) {
            const auto& colour = palette[((x + shift) / 48 + y / 64) % palette.size()];
            bool light = in_square_rows && x >= square_x && x < square_x + square;
            // Grain that changes every image, so the encoder always has detail to spend its rate
            // on.
            auto grain =
                std::uint8_t(((x * 73856093u) ^ (y * 19349663u) ^ (number * 83492791u)) >> 27);
            row[x * 4 + 0] = light ? 230 : std::uint8_t(colour[2] + grain);
            row[x * 4 + 1] = light ? 230 : std::uint8_t(colour[1] + grain);
            row[x * 4 + 2] = light ? 230 : std::uint8_t(colour[0] + grain);
            row[x * 4 + 3] = 0;
        }
    }
    auto values = stamp_values(number, t_us);
    std::uint32_t block = stamp_block(width_);
    for (std::uint32_t r = 0; r < STAMP_ROWS; ++r) {
        for (std::uint32_t bit = 0; bit < STAMP_BITS; ++bit) {
            std::uint8_t level = (values[r] >> (STAMP_BITS - 1 - bit)) & 1 ? 255 : 0;
            std::uint32_t x0 = block_edge(bit, width_, STAMP_BITS);
            std::uint32_t x1 = block_edge(bit + 1, width_, STAMP_BITS);
            for (std::uint32_t y = r * block; y < std::min((r + 1) * block, height_); ++y)
                std::fill(pixels_.begin() + std::ptrdiff_t((std::size_t(y) * width_ + x0) * 4),
                          pixels_.begin() + std::ptrdiff_t((std::size_t(y) * width_ + x1) * 4),
                          level);
        }
    }
}

Result<std::optional<Image>> SyntheticScreen::next(std::chrono::milliseconds timeout) {
    if (motion_ == Motion::Still && painted_ > 0) {
        std::this_thread::sleep_for(timeout);
        return std::optional<Image>{};
    }
    paint(painted_++, wall_us());
    return std::optional<Image>{image()};
}

std::optional<Stamp> read_stamp(const std::uint8_t* luma, std::size_t stride, std::uint32_t width,
                                std::uint32_t height) {
    std::uint32_t block = stamp_block(width);
    if (width < STAMP_BITS || block * STAMP_ROWS > height)
        return std::nullopt;
    std::array<std::uint32_t, STAMP_ROWS> values{};
    for (std::uint32_t r = 0; r < STAMP_ROWS; ++r) {
        std::uint32_t y = r * block + block / 2;
        for (std::uint32_t bit = 0; bit < STAMP_BITS; ++bit) {
            std::uint32_t x =
                (block_edge(bit, width, STAMP_BITS) + block_edge(bit + 1, width, STAMP_BITS)) / 2;
            values[r] = (values[r] << 1) | (luma[std::size_t(y) * stride + x] >= 128 ? 1u : 0u);
        }
    }
    return Stamp{values[0], (std::uint64_t(values[1]) << 32) | values[2]};
}

}  // namespace kiv::stream::capture

#endif
