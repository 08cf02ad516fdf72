// The frames a capture sends, decoded with the viewer's decoder into plain copies the tests can
// look at: their size, their luma plane (and the synthetic screen's stamp in it); and the capture
// itself, ticked until it fails.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "chan.hpp"
#include "error.hpp"
#include "stream/source.hpp"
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

// Decodes what `rx` brings into `picture` until `shows` accepts it, for at most 10 s.
template <class Shows>
void decode_until(chan::Receiver<stream::EncodedFrame>& rx, Decoder& decoder,
                  std::optional<DecodedPicture>& picture, Shows shows) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !(picture && shows(*picture)) && std::chrono::steady_clock::now() < end;) {
        auto frame = rx.recv_timeout(end - std::chrono::steady_clock::now());
        if (!frame)
            return;
        if (auto decoded = decoder.decode(frame->bytes))
            picture = std::move(decoded);
    }
}

// Luma levels of black and white after coding (limited range, with a margin).
inline bool dark(std::uint8_t y) {
    return y < 60;
}
inline bool light(std::uint8_t y) {
    return y > 190;
}

// Ticks `source` every 50 ms until a tick fails or `limit` passed; the last tick's result. A
// capture whose screen went away fails its next tick.
inline Result<void> tick_until_failure(stream::Source& source,
                                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    Result<void> ticked;
    for (auto end = std::chrono::steady_clock::now() + limit;
         ticked && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ticked = source.tick(4000, false);
    }
    return ticked;
}

// The type of each NAL unit of an Annex-B access unit.
std::vector<int> nal_types(std::span<const std::uint8_t> unit, bool h264);

}  // namespace kiv::test
