// Test builds only: a synthetic screen behind the capture's screen interface, for tests and
// benchmarks without an X server. It paints a moving pattern and stamps each image with its
// number and the wall clock in microseconds as rows of large black and white blocks, which
// survive lossy coding, so a decoded picture tells which image it was and when it was made.
#pragma once

#ifdef KIV_TEST_HOOKS

#include <cstdint>
#include <optional>
#include <vector>

#include "stream/capture.hpp"

namespace kiv::stream::capture {

struct Stamp {
    std::uint32_t number = 0;
    std::uint64_t t_us = 0;  // kiv::stream::wall_us when the image was painted
};

// Blocks per stamp row, and the rows: the number, then the time's high and low 32 bits.
inline constexpr std::uint32_t STAMP_BITS = 32;
inline constexpr std::uint32_t STAMP_ROWS = 3;

class SyntheticScreen : public Screen {
  public:
    enum class Motion { Moving, Still };
    // `width` at least STAMP_BITS × 2 and `height` at least STAMP_ROWS × 2 (both even); a still
    // screen hands over one image and then reports no change.
    SyntheticScreen(std::uint32_t width, std::uint32_t height, Motion motion = Motion::Moving);

    Result<std::optional<Image>> next(std::chrono::milliseconds timeout) override;

    // Paints image `number` with `stamp` into the pixel buffer (also used by benchmarks).
    void paint(std::uint32_t number, std::uint64_t t_us);
    Image image() const;

  private:
    std::uint32_t width_, height_;
    Motion motion_;
    std::uint32_t painted_ = 0;
    std::vector<std::uint8_t> pixels_;
};

// The edge of one stamp block for a picture `width` wide.
std::uint32_t stamp_block(std::uint32_t width);

// Reads the stamp back from a picture's luma (Y) plane; nothing when the picture is too small.
std::optional<Stamp> read_stamp(const std::uint8_t* luma, std::size_t stride, std::uint32_t width,
                                std::uint32_t height);

}  // namespace kiv::stream::capture

#endif
