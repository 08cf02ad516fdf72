// The portable rules of sound forwarding: captured frames to stereo chunks, resampling and
// framing with the gap rule, the 16-bit path, the volume, device choice, the end of the send
// loop when the capture ends, and the replay window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "audio/clock.hpp"
#include "audio/output.hpp"
#include "audio/platform.hpp"
#include "audio/send.hpp"
#include "sealed/replay.hpp"

namespace {

namespace audio = kiv::audio;

TEST(AudioRules, CapturedFramesBecomeStereoWholeFramesOnly) {
    struct Case {
        const char* what;
        std::vector<float> in;
        unsigned channels;
        std::vector<float> out;
    };
    const std::vector<Case> cases{
        {"stereo passes", {1, 2, 3, 4}, 2, {1, 2, 3, 4}},
        {"mono is doubled", {1, 2}, 1, {1, 1, 2, 2}},
        {"extra channels dropped", {1, 2, 9, 3, 4, 9}, 3, {1, 2, 3, 4}},
        {"partial frame left out", {1, 2, 3}, 2, {1, 2}},
        {"fewer samples than channels", {1, 2}, 4, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(audio::stereo_frames(c.in, c.channels), c.out) << c.what;
}

TEST(AudioRules, SixteenBitsClampAndTruncate) {
    std::vector<std::int16_t> out(4);
    std::vector<float> scratch;
    const std::vector<float> values{1.5f, -1.5f, 0.5f, -0.00001f};
    audio::render_s16(out, scratch, 2, 48'000, 0,
                      [&](std::span<float> buffer, unsigned, std::uint32_t, std::uint64_t) {
                          std::copy(values.begin(), values.end(), buffer.begin());
                      });
    EXPECT_EQ(out, (std::vector<std::int16_t>{32767, -32767, 16383, 0}));
}

TEST(AudioRules, VolumeInThousandths) {
    EXPECT_EQ(audio::volume_thousandths(1.0), 1000u);
    EXPECT_EQ(audio::volume_thousandths(0.5), 500u);
    EXPECT_EQ(audio::volume_thousandths(0.0005), 1u);  // half away from zero
    EXPECT_EQ(audio::volume_thousandths(7), 1000u);
    EXPECT_EQ(audio::volume_thousandths(-1), 0u);
    EXPECT_EQ(audio::volume_thousandths(std::nan("")), 0u);
}

TEST(AudioRules, OutputNamedInAnyCaseSkipsInputs) {
    const std::vector<audio::Device> devices{{"mic", "Micro (tl_two.monitor)", false, false},
                                             {"a", "Null Output (tl_out)", true, true},
                                             {"b", "Null Output (tl_two)", true, false}};
    auto chosen = audio::device_named("TL_TWO", devices);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->id, "b");
    EXPECT_EQ(audio::device_named("", devices)->id, "a");
    auto none = audio::device_named("Nada", devices);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(),
              "nenhuma saída de som com \"nada\" no nome (veja `kiv audio devices`)");
}

std::vector<float> stereo(std::size_t frames) {
    return std::vector<float>(frames * 2, 0.25f);
}

TEST(AudioRules, ResamplingFrom44100GivesA48000SecondWithinOneFrame) {
    audio::Resampler resampler(44'100);
    std::size_t out = 0;
    for (int i = 0; i < 441; ++i)
        out += resampler.push(stereo(100)).size() / 2;
    EXPECT_NEAR(static_cast<double>(out), 48'000, 1.5);
}

TEST(AudioRules, FramesFollowCaptureTimesAndTheGapRule) {
    auto framer = audio::Framer::create(48'000);
    ASSERT_TRUE(framer);
    auto first = framer->push({stereo(480), 1'000'000});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].sequence, 0u);
    EXPECT_EQ(first[0].frame_us, 1'000'000u);
    // A partial frame, then a chunk 25 ms late: no gap.
    (void)framer->push({stereo(240), 1'010'000});
    auto on_time = framer->push({stereo(240), 1'015'000 + 25'000});
    ASSERT_EQ(on_time.size(), 1u);
    EXPECT_EQ(on_time[0].sequence, 1u);
    EXPECT_EQ(on_time[0].frame_us, 1'010'000u);
    // 45 ms late: four frames skipped, the partial frame dropped, the time restarts.
    (void)framer->push({stereo(240), 1'045'000});
    auto late = framer->push({stereo(480), 1'050'000 + 45'000});
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].sequence, 2u + 4u);
    EXPECT_EQ(late[0].frame_us, 1'095'000u);
}

// Every block takes its time from the stamp of the chunk its first frame came in, however far
// the stamps wander within the gap rule: three seconds of chunks of `frames` after a first chunk
// of `first`, each stamped `error_us` off the true capture time of its first frame.
TEST(AudioRules, BlockTimesFollowTheStampOfTheChunkTheyStartIn) {
    struct Case {
        const char* what;
        std::size_t first;
        std::size_t frames;
        std::function<double(double seconds)> error_us;
    };
    // The capture's start: stamps 400 ms early for a second, back to the truth 0.4 s later.
    const auto start_up = [](double s) { return -400'000 * std::clamp((1.4 - s) / 0.4, 0.0, 1.0); };
    const std::vector<Case> cases{
        {"chunk ends on block ends, true stamps", 240, 240, [](double) { return 0.0; }},
        {"start-up stamps, chunk ends never on a block end", 100, 255, start_up},
        {"stamps scattered by ±3 ms", 100, 255, [](double s) { return 3'000 * std::sin(s * 977); }},
    };
    for (const auto& c : cases) {
        auto framer = audio::Framer::create(48'000);
        ASSERT_TRUE(framer);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> stamps;  // (first frame, stamp)
        std::vector<audio::Framer::Block> blocks;
        for (std::uint64_t at = 0; at < 3 * 48'000;) {
            const std::size_t frames = at == 0 ? c.first : c.frames;
            const double seconds = static_cast<double>(at) / 48'000;
            const auto stamp =
                static_cast<std::uint64_t>(1e6 + seconds * 1e6 + c.error_us(seconds));
            stamps.emplace_back(at, stamp);
            for (auto& block : framer->push({stereo(frames), stamp}))
                blocks.push_back(std::move(block));
            at += frames;
        }
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const std::uint64_t start = i * 480;
            const auto [chunk_start, stamp] = *std::prev(std::ranges::upper_bound(
                stamps, start, {}, &std::pair<std::uint64_t, std::uint64_t>::first));
            const auto expected = stamp + (start - chunk_start) * 1'000'000 / 48'000;
            EXPECT_EQ(blocks[i].sequence, i) << c.what;
            ASSERT_NEAR(static_cast<double>(blocks[i].frame_us), static_cast<double>(expected), 21)
                << c.what << ", block " << i;
        }
    }
}

TEST(AudioRules, SequenceNumbersWrapAndBadRatesAreRefused) {
    auto framer = audio::Framer::create(48'000);
    framer->set_sequence(std::numeric_limits<std::uint32_t>::max());
    auto blocks = framer->push({stereo(960), 0});
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1].sequence, 0u);
    EXPECT_FALSE(audio::Framer::create(0));
    EXPECT_FALSE(audio::Framer::create(std::numeric_limits<double>::infinity()));
}

// The capture lets go of its sender when it ends; the send loop takes what was queued, then
// ends with the capture's text.
TEST(AudioRules, TheSendLoopEndsWhenTheCaptureLetsGo) {
    auto [chunks, captured] = kiv::chan::bounded<audio::Chunk>(audio::CHUNK_QUEUE);
    {
        auto capture = std::move(chunks);  // ends at the end of this block
        ASSERT_TRUE(capture.offer({std::vector<float>(2 * 100), audio::mono_us()}));
    }
    audio::Flow flow;
    flow.stop = std::make_shared<std::atomic<bool>>(false);
    flow.last_ping_us = std::make_shared<std::atomic<std::uint64_t>>(audio::mono_us());
    auto result = audio::send_loop(captured, flow, 48'000);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "a captura do som parou");
    EXPECT_EQ(captured.try_recv().error(), kiv::chan::RecvError::Disconnected);
}

TEST(AudioRules, ReplayedCountersAreRefused) {
    kiv::sealed::ReplayWindow<> window;
    EXPECT_TRUE(window.accept(5));
    EXPECT_FALSE(window.accept(5));
    EXPECT_TRUE(window.accept(3));  // late but new
    EXPECT_FALSE(window.accept(3));
    EXPECT_TRUE(window.accept(100));
    EXPECT_FALSE(window.accept(30));  // behind the window
    EXPECT_TRUE(window.accept(99));
}

}  // namespace
