#include "support/encoded_video.hpp"

#include <gtest/gtest.h>

#include "stream/capture.hpp"
#include "stream/synthetic.hpp"

namespace kiv::test {

std::vector<std::vector<std::uint8_t>> encoded_frames(bool h264, std::uint32_t width,
                                                      std::uint32_t height, std::uint32_t count,
                                                      const std::set<std::uint32_t>& keyframes) {
    using namespace stream::capture;
    std::vector<std::vector<std::uint8_t>> frames;
    auto encoder = Encoder::open_software({width, height, 30, 4000, h264});
    EXPECT_TRUE(encoder) << encoder.error().text();
    if (!encoder)
        return frames;
    SyntheticScreen screen(width, height);
    Converter converter({width, height}, (*encoder)->picture_format());
    for (std::uint32_t n = 0; n < count; ++n) {
        screen.paint(n, 1'000'000ULL * n);
        auto picture = converter.convert(screen.image());
        EXPECT_TRUE(picture);
        if (!picture)
            return frames;
        auto coded = (*encoder)->encode(*picture, n, n == 0 || keyframes.contains(n));
        EXPECT_TRUE(coded && coded->size() == 1) << "one frame out per picture";
        if (!coded || coded->size() != 1)
            return frames;
        frames.push_back(std::move(coded->front().bytes));
    }
    return frames;
}

}  // namespace kiv::test
