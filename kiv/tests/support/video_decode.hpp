// The frames a capture sends, decoded with the viewer's decoder into plain copies the tests can
// look at: their size, their luma plane (and the synthetic screen's stamp in it).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "video/decoder.hpp"

namespace kiv::test {

struct DecodedPicture {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> luma;  // width × height, no padding
    std::uint8_t y_at(std::uint32_t x, std::uint32_t y) const { return luma[y * width + x]; }
};

class Decoder {
  public:
    explicit Decoder(bool h264);
    // One access unit in Annex-B; the picture when one came out.
    std::optional<DecodedPicture> decode(std::span<const std::uint8_t> unit);

  private:
    std::optional<video::Decoder> decoder_;
};

// The type of each NAL unit of an Annex-B access unit.
std::vector<int> nal_types(std::span<const std::uint8_t> unit, bool h264);

}  // namespace kiv::test
