// Both stream cores against each other in virtual time, through the simulated path.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/stream_sim.hpp"

namespace kiv::test {
namespace {

using namespace std::chrono_literals;

// Frames reach the viewer intact and in order, with no number handed out twice.
void expect_in_order(const SimResult& result) {
    ASSERT_FALSE(result.delivered.empty());
    EXPECT_TRUE(result.delivered.front().key) << "the first frame handed out is a keyframe";
    for (std::size_t i = 0; i < result.delivered.size(); ++i) {
        ASSERT_TRUE(result.delivered[i].intact) << i;
        if (i > 0) {
            ASSERT_GT(result.delivered[i].n, result.delivered[i - 1].n) << i;
        }
    }
}

std::chrono::microseconds longest_gap(const SimResult& result) {
    std::chrono::microseconds longest{0};
    for (std::size_t i = 1; i < result.delivered.size(); ++i)
        longest = std::max(longest, result.delivered[i].at - result.delivered[i - 1].at);
    return longest;
}

TEST(StreamSimulation, FivePercentLossIsRepairedAfterOneReplacedKeyframe) {
    SimConfig config;
    config.path.loss = 0.05;
    const auto result = simulate(config);
    expect_in_order(result);
    EXPECT_GT(result.resends, 0u);
    // Datagram 0 is always drawn as lost and no receiver can know it missed it, so the first
    // keyframe never completes: exactly one more is demanded, after the 500 ms hold-off.
    ASSERT_EQ(result.demands.size(), 1u);
    EXPECT_GT(result.demands[0], 500ms);
    EXPECT_EQ(result.keyframes, 2u);
    const std::uint32_t first = result.delivered.front().n;
    EXPECT_EQ(result.delivered.back().n - first + 1, result.delivered.size())
        << "after the keyframe every frame arrives";
    EXPECT_GE(result.delivered.back().n + 3, result.ticks);
}

TEST(StreamSimulation, ABlackoutEndsInOneHonouredKeyframeDemand) {
    // By then the target has grown to the 60 Mbit/s bound, so 300 ms of silence skip more than
    // 1000 datagrams: they count as lost rather than requested, and only a keyframe recovers.
    SimConfig config;
    config.path.blackouts = {{3000ms, 3300ms}};
    const auto result = simulate(config);
    expect_in_order(result);
    ASSERT_EQ(result.demands.size(), 1u);
    EXPECT_GT(result.demands[0], 3300ms);
    EXPECT_LT(longest_gap(result), 800ms);
    EXPECT_GT(result.delivered.back().at, 9900ms) << "delivery resumes";
}

TEST(StreamSimulation, RateControlSettlesBelowASlowLink) {
    SimConfig config;
    config.path.kbps = 10'000;
    config.bounds = {8000, 60000, 20000};
    config.duration = 20s;
    const auto result = simulate(config);
    const auto below = std::find_if(result.targets.begin(), result.targets.end(),
                                    [](const auto& target) { return target.second < 10'000; });
    ASSERT_NE(below, result.targets.end());
    std::vector<float> delays;
    for (const auto& [at, delay] : result.reported_delays)
        if (at > below->first && at <= below->first + 10s)
            delays.push_back(delay);
    ASSERT_GT(delays.size(), 50u);
    std::nth_element(delays.begin(), delays.begin() + delays.size() / 2, delays.end());
    EXPECT_LT(delays[delays.size() / 2], 40.0f) << "median reported delay";
}

}  // namespace
}  // namespace kiv::test
