#include "audio/output_buffer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kiv::audio {
namespace {

using Lengths = std::vector<std::uint64_t>;

// An output buffer on a clock the test moves, asked for a step back every 10 ms as the writes
// of a playing stream would.
struct Buffer {
    std::uint64_t now = 7'000'000;
    OutputBuffer buffer{[this] { return now; }};

    void at(double seconds_later) { now += static_cast<std::uint64_t>(seconds_later * 1e6); }
    Lengths shrinks_within(double seconds) {
        Lengths lengths;
        for (int tick = 0; tick < std::lround(seconds * 100); ++tick) {
            at(0.01);
            if (auto shrunk = buffer.steady())
                lengths.push_back(*shrunk);
        }
        return lengths;
    }
    double seconds_to_next_shrink() {
        int ticks = 1;
        for (at(0.01); !buffer.steady(); at(0.01))
            ++ticks;
        return ticks / 100.0;
    }
};

TEST(OutputBuffer, DoublesOncePerStallUpToTheMost) {
    Buffer b;
    EXPECT_EQ(b.buffer.length_us(), OUTPUT_BUFFER_MIN_US);
    EXPECT_EQ(b.buffer.underflow(), 20'000u);
    b.at(0.4);
    EXPECT_EQ(b.buffer.underflow(), std::nullopt) << "the same stall: the server had no time yet";
    for (std::uint64_t expected : {40'000, 80'000}) {
        b.at(0.6);
        EXPECT_EQ(b.buffer.underflow(), expected);
    }
    b.at(5);
    EXPECT_EQ(b.buffer.underflow(), std::nullopt);
    EXPECT_EQ(b.buffer.length_us(), OUTPUT_BUFFER_MAX_US);
}

TEST(OutputBuffer, GivesBackOneStepPerSteadySpellDownToTheLeast) {
    Buffer b;
    EXPECT_TRUE(b.shrinks_within(120).empty()) << "already at the least";
    b.buffer.underflow();
    b.at(1);
    b.buffer.underflow();  // 40 ms
    EXPECT_TRUE(b.shrinks_within(20).empty());
    // Running out starts the spell again.
    b.buffer.underflow();  // 80 ms
    EXPECT_TRUE(b.shrinks_within(29.99).empty());
    const Lengths to_the_least{75'000, 70'000, 65'000, 60'000, 55'000, 50'000, 45'000,
                               40'000, 35'000, 30'000, 25'000, 20'000, 15'000, 10'000};
    EXPECT_EQ(b.shrinks_within(0.01 + 13 * 30), to_the_least);
    EXPECT_TRUE(b.shrinks_within(600).empty());
}

TEST(OutputBuffer, RunningOutWithinASpellOfAStepBackDoublesTheNextSpell) {
    struct Case {
        double after_step_back_s;
        double next_spell_s;
    };
    for (const auto& c : {Case{0.5, 60}, Case{29.9, 60}, Case{30.1, 30}}) {
        Buffer b;
        b.buffer.underflow();  // 20 ms
        ASSERT_EQ(b.shrinks_within(60), (Lengths{15'000, 10'000}));
        b.at(c.after_step_back_s);
        EXPECT_EQ(b.buffer.underflow(), 20'000u);
        EXPECT_EQ(b.seconds_to_next_shrink(), c.next_spell_s) << c.after_step_back_s;
    }
}

TEST(OutputBuffer, TheSpellGrowsNoLongerThanItsLongest) {
    Buffer b;
    b.buffer.underflow();
    std::vector<double> spells;
    for (int round = 0; round < 6; ++round) {
        spells.push_back(b.seconds_to_next_shrink());
        b.at(1);
        b.buffer.underflow();
    }
    EXPECT_EQ(spells, (std::vector<double>{30, 60, 120, 240, 240, 240}));
}

}  // namespace
}  // namespace kiv::audio
