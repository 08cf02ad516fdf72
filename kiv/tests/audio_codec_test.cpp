#include "audio/codec.hpp"

#include <gtest/gtest.h>

#include "audio/simulate.hpp"
#include "support/tone.hpp"

namespace kiv::audio::codec {
namespace {

TEST(AudioCodec, ToneSurvivesEncodingAndDecodingBlockByBlock) {
    auto encoder = Encoder::create();
    ASSERT_TRUE(encoder) << encoder.error().message;
    auto decoder = new_decoder();
    ASSERT_TRUE(decoder) << decoder.error().message;

    constexpr std::size_t BLOCKS = 50;
    std::vector<float> decoded;
    std::vector<std::uint8_t> packet(MAX_PACKET + 500);
    std::vector<float> block(BLOCK_SAMPLES);
    for (std::size_t b = 0; b < BLOCKS; ++b) {
        const auto length = encoder->encode(simulate::tone_block(1000, b), packet);
        ASSERT_TRUE(length) << length.error().message;
        ASSERT_GT(*length, 0u);
        ASSERT_LE(*length, MAX_PACKET);
        ASSERT_EQ((*decoder)->decode(std::span(packet).first(*length), block),
                  static_cast<int>(BLOCK_FRAMES));
        decoded.insert(decoded.end(), block.begin(), block.end());
    }
    // Past the codec's start-up, the tone stands far above its neighbours on both channels.
    const auto settled = std::span(decoded).subspan(10 * BLOCK_SAMPLES);
    EXPECT_GT(test::tone_clarity(settled, CHANNELS, RATE, 1000), 100);
    EXPECT_GT(test::tone_clarity(settled.subspan(1), CHANNELS, RATE, 1000), 100);

    // Concealment continues the sound for one block; garbage does not decode into a block.
    EXPECT_EQ((*decoder)->conceal(block), static_cast<int>(BLOCK_FRAMES));
    const std::vector<std::uint8_t> garbage{0xff, 0xff, 0xff};
    EXPECT_NE((*decoder)->decode(garbage, block), static_cast<int>(BLOCK_FRAMES));
}

TEST(AudioCodec, EncodingErrorsCarryTheLibraryCode) {
    auto encoder = Encoder::create();
    ASSERT_TRUE(encoder);
    const std::vector<float> not_a_frame_size(100, 0.1f);
    std::vector<std::uint8_t> packet(MAX_PACKET);
    auto result = encoder->encode(not_a_frame_size, packet);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "falha ao codificar o som (-1)");
}

}  // namespace
}  // namespace kiv::audio::codec
