// The whole path of forwarded sound with real Opus over a simulated network: sealed datagrams
// with jitter, loss, duplicates and reordering, the playout buffer and a device clock.
#include "audio/simulate.hpp"

#include <gtest/gtest.h>

#include "support/tone.hpp"

namespace kiv::audio::simulate {
namespace {

constexpr Link CLEAN{};
constexpr Link JITTER{.delay_ms = 5, .jitter_ms = 20, .seed = 3};
constexpr Link JITTER_AND_LOSS{
    .delay_ms = 5, .jitter_ms = 20, .loss = 0.02, .duplicate = 0.01, .seed = 3};

float expected_target(const Result& r, const Device& device) {
    const float period =
        static_cast<float>(device.buffer_frames) * 1000.0f / static_cast<float>(device.rate);
    return std::clamp(r.jitter_ms + period + playout::TARGET_MARGIN_MS, playout::MIN_TARGET_MS,
                      playout::MAX_TARGET_MS);
}

TEST(AudioPipeline, ToneArrivesAndTheTargetFollowsTheJitter) {
    struct Case {
        const char* name;
        Link link;
        Device device;
    };
    const std::vector<Case> cases{
        {"clean, 48 kHz", CLEAN, {.rate = 48'000, .buffer_frames = 256}},
        {"clean, 44.1 kHz", CLEAN, {.rate = 44'100, .buffer_frames = 441}},
        {"20 ms jitter, 48 kHz", JITTER, {.rate = 48'000, .buffer_frames = 256}},
        {"20 ms jitter, 44.1 kHz", JITTER, {.rate = 44'100, .buffer_frames = 512}},
    };
    for (const auto& c : cases) {
        const Result r = run({.link = c.link, .device = c.device, .keep_output = true});
        EXPECT_GT(test::tone_clarity(r.output, 2, c.device.rate, 1000), 1000) << c.name;
        EXPECT_GT(test::tone_clarity(std::span(r.output).subspan(1), 2, c.device.rate, 1000), 1000)
            << c.name;
        EXPECT_EQ(r.counters.restarts, 0u) << c.name;
        EXPECT_EQ(r.counters.concealed, 0u) << c.name;
        EXPECT_EQ(r.counters.late, 0u) << c.name;
        EXPECT_NEAR(r.target_ms, expected_target(r, c.device), 1.0) << c.name;
        EXPECT_LT(r.max_depth_error_ms, 8) << c.name;
    }
}

TEST(AudioPipeline, LostPacketsAreConcealedAndCounted) {
    const Device device{.rate = 48'000, .buffer_frames = 256};
    const Result r = run({.link = JITTER_AND_LOSS, .device = device, .keep_output = true});
    ASSERT_GT(r.never_arrived, 10u);
    EXPECT_GT(r.counters.duplicates, 0u);
    // Every block that never arrived was concealed in its place; nothing else was missing.
    EXPECT_GE(r.counters.concealed, r.never_arrived);
    EXPECT_LE(r.counters.concealed, r.never_arrived + r.counters.late);
    EXPECT_GE(r.counters.cuts, 1u);
    EXPECT_EQ(r.counters.restarts, 0u);
    EXPECT_GE(r.target_ms, expected_target(r, device));
    EXPECT_LE(r.target_ms, playout::CUT_FLOOR_MAX_MS);
    EXPECT_GT(test::tone_clarity(r.output, 2, device.rate, 1000), 100);
}

TEST(AudioPipeline, RateCorrectionAbsorbsADriftingDeviceClock) {
    for (double error : {0.001, -0.001}) {
        const Result r =
            run({.link = {.delay_ms = 5, .jitter_ms = 5, .seed = 4},
                 .device = {.rate = 48'000, .buffer_frames = 256, .clock_error = error},
                 .seconds = 40,
                 .settled_after_s = 15});
        EXPECT_EQ(r.settled.discarded, 0u) << error;
        EXPECT_EQ(r.settled.inserted, 0u) << error;
        EXPECT_EQ(r.settled.concealed, 0u) << error;
        EXPECT_LT(r.max_depth_error_ms, 8) << error;
        // Playing 0.1 % fast needs the depth about 3.3 ms under the target, and the reverse.
        EXPECT_NEAR(r.depth_ms - r.target_ms, -error / playout::RATE_PER_MS, 2) << error;
    }
}

TEST(AudioPipeline, AnOutageOfOverASecondRestartsOnce) {
    const Result r = run({.link = CLEAN,
                          .device = {},
                          .seconds = 12,
                          .outage_at_s = 4,
                          .outage_s = 1.2,
                          .keep_output = true});
    EXPECT_EQ(r.counters.restarts, 1u);
    EXPECT_EQ(r.settled.concealed, 0u);
    EXPECT_GT(test::tone_clarity(r.output, 2, 48'000, 1000), 1000) << "it plays again";
}

}  // namespace
}  // namespace kiv::audio::simulate
