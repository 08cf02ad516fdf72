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
    double seconds_to_the_least() {
        double seconds = 0;
        while (buffer.length_us() > OUTPUT_BUFFER_MIN_US)
            seconds += seconds_to_next_shrink();
        return seconds;
    }
    // Grows to the most by three stalls a second apart.
    void grow_to_the_most() {
        for (int stall = 0; stall < 3; ++stall) {
            at(1);
            buffer.underflow();
        }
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

TEST(OutputBuffer, AfterAHoldWithoutRunningOutStepsBackEverySecondDownToTheLeast) {
    Buffer b;
    EXPECT_TRUE(b.shrinks_within(120).empty()) << "already at the least";
    b.grow_to_the_most();
    EXPECT_TRUE(b.shrinks_within(9.99).empty()) << "within the hold";
    const Lengths to_the_least{75'000, 70'000, 65'000, 60'000, 55'000, 50'000, 45'000,
                               40'000, 35'000, 30'000, 25'000, 20'000, 15'000, 10'000};
    EXPECT_EQ(b.shrinks_within(0.01 + 13), to_the_least);
    EXPECT_TRUE(b.shrinks_within(600).empty());
}

TEST(OutputBuffer, NeverStepsBackWhileItKeepsRunningOut) {
    for (double every_s : {1.0, 9.9}) {
        Buffer b;
        b.buffer.underflow();
        for (int stall = 0; stall < 30; ++stall) {
            EXPECT_TRUE(b.shrinks_within(every_s).empty()) << every_s;
            b.buffer.underflow();
        }
        EXPECT_EQ(b.buffer.length_us(), OUTPUT_BUFFER_MAX_US) << every_s;
    }
}

TEST(OutputBuffer, RunningOutSoonAfterAStepBackDoublesTheHoldUpToTheLongest) {
    struct Case {
        int failed_step_backs;
        double after_step_back_s;
        double next_hold_s;
    };
    const Case cases[] = {
        {1, 0.5, 20},   // the step back failed
        {1, 10.1, 10},  // ran out long after it: not the step back's fault
        {2, 0.5, 30},   // the longest
        {5, 0.5, 30},
    };
    for (const auto& c : cases) {
        Buffer b;
        b.buffer.underflow();  // 20 ms
        for (int round = 0; round < c.failed_step_backs; ++round) {
            b.seconds_to_next_shrink();
            b.at(c.after_step_back_s);
            b.buffer.underflow();
        }
        EXPECT_DOUBLE_EQ(b.seconds_to_next_shrink(), c.next_hold_s)
            << c.failed_step_backs << " after " << c.after_step_back_s << " s";
    }
}

// However long a load made it run out, the least is back within a minute of the last stall, and
// a buffer back at the least holds for the shortest spell again.
TEST(OutputBuffer, ComesBackToTheLeastWithinAMinuteOfTheLastStall) {
    Buffer b;
    for (int failed = 0; failed < 6; ++failed) {
        b.grow_to_the_most();
        b.seconds_to_next_shrink();
        b.at(0.5);
    }
    b.grow_to_the_most();
    // The longest hold and thirteen steps, leaving a quarter of the minute for the delay.
    EXPECT_DOUBLE_EQ(b.seconds_to_the_least(), 30 + 13);
    b.at(20);
    b.buffer.underflow();  // 20 ms
    EXPECT_DOUBLE_EQ(b.seconds_to_the_least(), 10 + 1);
}

}  // namespace
}  // namespace kiv::audio
