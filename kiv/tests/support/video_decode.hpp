// Decodes the frames a capture sends, with plain libavcodec, so tests can look at the pictures:
// their size, their luma plane and the stamp of the synthetic screen.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kiv::test {

struct DecodedPicture {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> luma;  // width × height, no padding
    std::vector<std::uint8_t> u, v;  // (width / 2) × (height / 2) each
    std::uint8_t y_at(std::uint32_t x, std::uint32_t y) const { return luma[y * width + x]; }
};

class Decoder {
  public:
    explicit Decoder(bool h264);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    // One access unit in Annex-B; the picture when one came out.
    std::optional<DecodedPicture> decode(std::span<const std::uint8_t> unit);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The type of each NAL unit of an Annex-B stream with four-byte start codes.
std::vector<int> nal_types(std::span<const std::uint8_t> unit, bool h264);

}  // namespace kiv::test
