// The playout buffer's rules, with a decoder whose blocks say which packet they came from.
#include "audio/playout.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>

namespace kiv::audio::playout {
namespace {

using codec::BLOCK_FRAMES;
using codec::BLOCK_SAMPLES;
using Bytes = std::vector<std::uint8_t>;

constexpr float CONCEALMENT = -0.25f;

enum Kind : std::uint8_t { LEVEL = 0, RAMP = 1 };

// A packet tells the fake decoder what to write: a level (left v, right v / 2) or a ramp (both
// channels v + frame index), so every output sample says where it was read.
Bytes packet(Kind kind, float value) {
    Bytes bytes(1 + sizeof(float));
    bytes[0] = kind;
    std::memcpy(bytes.data() + 1, &value, sizeof(float));
    return bytes;
}

float loud_level(std::uint64_t sequence) {
    return 0.1f + 0.001f * static_cast<float>(sequence % 100);
}
float quiet_level(std::uint64_t sequence) {
    return 0.0001f * static_cast<float>(1 + sequence % 20);
}
Bytes loud(std::uint64_t sequence) {
    return packet(LEVEL, loud_level(sequence));
}
Bytes quiet(std::uint64_t sequence) {
    return packet(LEVEL, quiet_level(sequence));
}

struct FakeDecoder final : codec::Decoder {
    int decode(std::span<const std::uint8_t> bytes, std::span<float> block) override {
        ++*decodes;
        float value = 0;
        std::memcpy(&value, bytes.data() + 1, sizeof(float));
        for (std::size_t f = 0; f < BLOCK_FRAMES; ++f) {
            const bool ramp = bytes[0] == RAMP;
            block[2 * f] = ramp ? value + static_cast<float>(f) : value;
            block[2 * f + 1] = ramp ? value + static_cast<float>(f) : value * 0.5f;
        }
        return static_cast<int>(BLOCK_FRAMES);
    }
    int conceal(std::span<float> block) override {
        std::fill(block.begin(), block.end(), CONCEALMENT);
        return static_cast<int>(BLOCK_FRAMES);
    }
    std::shared_ptr<int> decodes = std::make_shared<int>(0);
};

// One playout buffer fed by a source whose block s is captured at s × 10 ms.
struct Listener {
    Listener() : playout(make()) {}
    static Playout make() { return Playout(std::make_unique<FakeDecoder>()); }

    // `early_us`: captured that much before its place in the stream, so it arrives that much
    // later than its neighbours relative to its capture.
    void push(std::uint64_t sequence, Bytes bytes, std::uint64_t arrival_us,
              std::uint64_t early_us = 0) {
        const std::uint64_t capture = sequence * 10'000 + SOURCE_AHEAD - early_us;
        playout.push(static_cast<std::uint32_t>(sequence), capture, std::move(bytes), arrival_us);
    }
    // Blocks first..last, loud, arriving 1 ms apart from `arrival_us` on: quick enough that the
    // target stays at its initial 40 ms.
    void push_loud(std::uint64_t first, std::uint64_t last, std::uint64_t arrival_us = 1'000) {
        for (std::uint64_t s = first; s <= last; ++s) {
            push(s, loud(s), arrival_us + (s - first) * 1'000);
        }
    }
    // The left sample of the block `back` blocks from the end of the sample queue.
    float block_left(std::size_t back = 0) const {
        const auto samples = playout.samples();
        return samples[samples.size() - (back + 1) * BLOCK_SAMPLES];
    }
    std::size_t blocks() const { return playout.samples().size() / BLOCK_SAMPLES; }

    static constexpr std::uint64_t SOURCE_AHEAD = 7'000'000'000;  // unrelated clocks
    Playout playout;
};

TEST(Playout, IdleBufferPlaysSilenceAndKnowsNoCaptureTime) {
    Listener l;
    std::vector<float> out(512, 1.0f);
    EXPECT_FALSE(l.playout.fill(out, 2, 48'000));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float s) { return s == 0.0f; }));
}

TEST(Playout, FirstFramePrebuffersUntilTheTargetIsCovered) {
    Listener l;
    l.push_loud(1000, 1002);
    l.playout.next_block();
    EXPECT_TRUE(l.playout.waiting());
    EXPECT_EQ(l.block_left(), 0.0f) << "silence while 30 ms are filed against a 40 ms target";

    l.push_loud(1003, 1003, 4'000);
    l.playout.next_block();
    EXPECT_FALSE(l.playout.waiting());
    EXPECT_EQ(l.block_left(), loud_level(1000));
    EXPECT_FLOAT_EQ(l.playout.depth(), 40.0f);
    EXPECT_EQ(l.playout.next(), 1001u);

    // Once a target is computed from a full second of steady packets it falls from 40 ms; with
    // 1000..1003 filed playing still starts at block 1000.
    Listener later;
    for (std::uint64_t s = 0; s < 4; ++s) {
        later.push(1000 + s, loud(1000 + s), 1'000'000 + s * 10'000);
    }
    EXPECT_GT(later.playout.target(), 30.0f);
    EXPECT_LE(later.playout.target(), 40.0f);
    later.playout.next_block();
    EXPECT_EQ(later.block_left(), loud_level(1000));
    EXPECT_FLOAT_EQ(later.playout.depth(), 40.0f);
}

TEST(Playout, LateDuplicateJumpAndStall) {
    Listener l;
    l.push_loud(1000, 1003);
    l.playout.next_block();  // plays 1000

    l.push(1000, loud(1000), 10'000);
    EXPECT_EQ(l.playout.counters().late, 1u);
    l.push(1002, quiet(1002), 11'000);
    EXPECT_EQ(l.playout.counters().duplicates, 1u);
    l.playout.next_block();
    l.playout.next_block();
    EXPECT_EQ(l.block_left(), quiet_level(1002)) << "the duplicate replaced the packet";

    // next is 1003: 200 blocks ahead continues, 201 restarts.
    l.push(1203, loud(1203), 12'000);
    EXPECT_EQ(l.playout.counters().restarts, 0u);
    l.push(1204, loud(1204), 13'000);
    EXPECT_EQ(l.playout.counters().restarts, 1u);
    EXPECT_EQ(l.playout.next(), 1204u);
    EXPECT_TRUE(l.playout.waiting());
    EXPECT_EQ(l.playout.filed(), 1u);

    // 1.2 s without a Frame restarts too, keeping what is queued for the output.
    const std::vector<float> queued(l.playout.samples().begin(), l.playout.samples().end());
    l.push(1205, loud(1205), 1'213'001);
    EXPECT_EQ(l.playout.counters().restarts, 2u);
    EXPECT_TRUE(l.playout.waiting());
    EXPECT_EQ(l.playout.next(), 1205u);
    EXPECT_TRUE(std::equal(queued.begin(), queued.end(), l.playout.samples().begin()));
    l.playout.next_block();
    EXPECT_EQ(l.block_left(), 0.0f) << "prebuffering again";
    EXPECT_EQ(l.playout.counters().received, 9u);
}

// An output that concealed its way past the arrivals (nothing came for a while, then the
// source's Frames kept their pace) would drop every Frame as late from then on; a run of them
// restarts the buffer, which plays the stream again. A late straggler alone does not.
TEST(Playout, ARunOfLateFramesRestartsFromTheStream) {
    Listener l;
    std::vector<float> heard(BLOCK_SAMPLES);
    const auto in_time = [](std::uint64_t s) { return 1'000 + (s - 1000) * 10'000; };
    for (std::uint64_t s = 1000; s <= 1003; ++s)
        l.push(s, loud(s), in_time(s));
    for (int block = 0; block < 30; ++block)
        l.playout.fill(heard, 2, 48'000);
    ASSERT_GT(l.playout.next(), 1020u);
    for (std::uint64_t s = 1004; s <= 1040; ++s) {
        l.push(s, loud(s), in_time(s));
        l.playout.fill(heard, 2, 48'000);
    }
    EXPECT_EQ(l.playout.counters().late, MAX_LATE_RUN - 1);
    EXPECT_EQ(l.playout.counters().restarts, 1u);
    EXPECT_EQ(l.playout.counters().discarded, 0u);
    EXPECT_NEAR(heard[0], loud_level(1036), 0.0035f) << "the stream plays again";
}

TEST(Playout, AStreamRestartingLowerAfterAStallPrebuffersAgain) {
    Listener l;
    l.push_loud(5000, 5003);
    l.playout.next_block();
    l.push(100, loud(100), 2'000'000);
    EXPECT_EQ(l.playout.counters().restarts, 1u);
    EXPECT_EQ(l.playout.next(), 100u);
    l.playout.next_block();
    EXPECT_TRUE(l.playout.waiting()) << "10 ms filed do not cover the target";
    EXPECT_EQ(l.block_left(), 0.0f);
}

TEST(Playout, SequenceNumbersContinueAcrossTheWrap) {
    Listener l;
    const std::uint64_t first = 0xffff'fffe;
    for (std::uint64_t s = first; s < first + 6; ++s) {
        l.push(s, loud(s), 1'000 + (s - first) * 1'000);
    }
    for (int i = 0; i < 6; ++i) {
        l.playout.next_block();
    }
    EXPECT_EQ(l.playout.counters().late, 0u);
    EXPECT_EQ(l.playout.counters().restarts, 0u);
    EXPECT_EQ(l.playout.counters().concealed, 0u);
    EXPECT_EQ(l.playout.next(), first + 6);
    EXPECT_EQ(l.block_left(), loud_level(first + 5));
}

TEST(Playout, MissingBlocksAreConcealedWithAShortWaitWhenNothingLaterIsFiled) {
    // With a later packet filed, the hole is concealed once and skipped.
    Listener l;
    l.push_loud(1000, 1003);
    l.push(1005, loud(1005), 5'000);
    for (int i = 0; i < 6; ++i) {
        l.playout.next_block();
    }
    EXPECT_EQ(l.block_left(1), CONCEALMENT);
    EXPECT_EQ(l.block_left(), loud_level(1005));
    EXPECT_EQ(l.playout.counters().concealed, 1u);

    // With nothing filed, six concealment blocks wait for it; the seventh moves on.
    l.playout.next_block();
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(l.playout.next(), 1006u);
        l.playout.next_block();
    }
    EXPECT_EQ(l.playout.counters().concealed, 8u);
    EXPECT_EQ(l.playout.next(), 1007u);
    l.push(1006, loud(1006), 6'000);
    EXPECT_EQ(l.playout.counters().late, 1u);
}

TEST(Playout, ConcealmentAfterSoundCountsACutAndRaisesTheFloor) {
    struct Case {
        const char* name;
        bool last_block_loud;
        std::uint64_t cuts;
    };
    for (const auto& c :
         {Case{"after a loud block", true, 1}, Case{"after a quiet block", false, 0}}) {
        Listener l;
        l.push_loud(1000, 1002);
        l.push(1003, c.last_block_loud ? loud(1003) : quiet(1003), 4'000);
        for (int i = 0; i < 4; ++i) {
            l.playout.next_block();
        }
        const float target = l.playout.target();
        for (int i = 0; i < 3; ++i) {
            l.playout.next_block();
        }
        EXPECT_EQ(l.playout.counters().concealed, 3u) << c.name;
        EXPECT_EQ(l.playout.counters().cuts, c.cuts) << c.name;
        const float raised = c.cuts ? std::min(target + 10, 80.0f) : 0.0f;
        EXPECT_FLOAT_EQ(l.playout.floor(), raised) << c.name;
        EXPECT_FLOAT_EQ(l.playout.target(), std::max(target, raised)) << c.name;
    }
}

TEST(Playout, DepthFarFromTheTargetDropsOrAddsWholeBlocks) {
    // Prebuffering starts playing with the depth at what is filed and the target at 40 ms.
    struct Case {
        const char* name;
        std::vector<bool> loud;  // blocks filed from 1000 on
        int blocks_produced;
        std::vector<float> expected;  // the queue's blocks, oldest first
        std::uint64_t discarded;
    };
    const std::vector<Case> cases{
        {"60 ms over: the next block is dropped for the one after",
         std::vector<bool>(10, true),
         1,
         {loud_level(1001)},
         1},
        {"30 ms over: loud blocks play, the second of two quiet ones is dropped",
         {true, false, false, true, true, true, true},
         3,
         {loud_level(1000), quiet_level(1001), loud_level(1003)},
         1},
    };
    for (const auto& c : cases) {
        Listener l;
        for (std::uint64_t i = 0; i < c.loud.size(); ++i) {
            l.push(1000 + i, c.loud[i] ? loud(1000 + i) : quiet(1000 + i), 1'000 + i * 1'000);
        }
        for (int i = 0; i < c.blocks_produced; ++i) {
            l.playout.next_block();
        }
        ASSERT_EQ(l.blocks(), c.expected.size()) << c.name;
        for (std::size_t b = 0; b < c.expected.size(); ++b) {
            EXPECT_EQ(l.block_left(c.expected.size() - 1 - b), c.expected[b]) << c.name << " " << b;
        }
        EXPECT_EQ(l.playout.counters().discarded, c.discarded) << c.name;
    }
}

// Plays 1000 with depth = target = 40 ms; two packets that took `spike_us` longer, then the
// first target update (at 100 ms) make the target rise at once while the depth follows slowly.
// The block 1001 is replaced by `next`.
struct Behind {
    Behind(std::uint64_t spike_us, Bytes next) {
        l.push_loud(1000, 1003);
        l.playout.next_block();
        l.push(1004, loud(1004), 5'000, spike_us);
        l.push(1005, loud(1005), 6'000, spike_us);
        l.push(1001, std::move(next), 100'000);
    }
    Listener l;
};

TEST(Playout, DepthFarUnderTheTargetAddsConcealmentBlocks) {
    struct Case {
        const char* name;
        std::uint64_t spike_us;
        bool quiet_block;
        float excess_below;
        float excess_above;
        std::uint64_t inserted;
    };
    const std::vector<Case> cases{
        {"45 ms under, loud", 90'000, false, -40, -50, 1},
        {"25 ms under, loud", 70'000, false, -20, -40, 0},
        {"25 ms under, quiet", 70'000, true, -20, -40, 1},
    };
    for (const auto& c : cases) {
        Behind b(c.spike_us, c.quiet_block ? quiet(1001) : loud(1001));
        auto& l = b.l;
        const float excess = l.playout.depth() - l.playout.target();
        ASSERT_LT(excess, c.excess_below) << c.name;
        ASSERT_GT(excess, c.excess_above) << c.name;
        l.playout.next_block();
        EXPECT_EQ(l.playout.counters().inserted, c.inserted) << c.name;
        EXPECT_EQ(l.block_left(c.inserted), c.quiet_block ? quiet_level(1001) : loud_level(1001));
        if (c.inserted) {
            EXPECT_EQ(l.block_left(), CONCEALMENT) << c.name;
            EXPECT_FLOAT_EQ(l.playout.depth(), excess + l.playout.target() + 10) << c.name;
        }
        EXPECT_EQ(l.playout.counters().concealed, 0u) << c.name;
    }
}

TEST(Playout, TargetFollowsTheJitterUpAtOnceAndDownSlowly) {
    Listener l;
    std::vector<float> out(BLOCK_SAMPLES);
    std::uint64_t s = 1000;
    auto steady = [&](std::uint64_t until_s, std::uint64_t spike_from = 0,
                      std::uint64_t spikes = 0) {
        for (; s < until_s; ++s) {
            const bool spiked = s >= spike_from && s < spike_from + spikes;
            l.push(s, loud(s), (s - 1000) * 10'000 + 1'000, spiked ? 50'000 : 0);

            l.playout.fill(out, 2, 48'000);
        }
    };
    // Equal delays and 10 ms output buffers: jitter 0, and the target settles at 15 ms.
    steady(1000 + 2'500);
    EXPECT_FLOAT_EQ(l.playout.jitter(), 0.0f);
    EXPECT_FLOAT_EQ(l.playout.output_period(), 10.0f);
    EXPECT_FLOAT_EQ(l.playout.target(), MIN_TARGET_MS);

    // Six packets 50 ms late are the top of 1,000 delays: the target jumps at its next update.
    steady(s + 20, s, 6);
    EXPECT_GE(l.playout.target(), 50.0f + 10 + 2);
    // After the spike leaves the 10 s history the target falls at least 0.5 ms a second.
    steady(s + 1'000);
    float before = l.playout.target();
    int falling_seconds = 0;
    for (int second = 0; second < 20 && before > MIN_TARGET_MS; ++second) {
        steady(s + 100);
        const float now = l.playout.target();
        if (now < before) {
            ++falling_seconds;
            EXPECT_GE(before - now, std::min(0.5f, before - MIN_TARGET_MS)) << second;
        }
        before = now;
    }
    EXPECT_GT(falling_seconds, 5);
}

TEST(Playout, OutputChannelsGetLeftRightAverageOrSilence) {
    struct Case {
        unsigned channels;
        std::vector<float> frame;  // for a block with left 0.4 and right 0.2
    };
    const std::vector<Case> cases{{1, {0.3f}}, {2, {0.4f, 0.2f}}, {6, {0.4f, 0.2f, 0, 0, 0, 0}}};
    for (const auto& c : cases) {
        Listener l;
        for (std::uint64_t s = 1000; s < 1004; ++s) {
            l.push(s, packet(LEVEL, 0.4f), 1'000 + (s - 1000) * 1'000);
        }
        std::vector<float> out(c.channels * 256 + c.channels - 1, 9.0f);
        EXPECT_TRUE(l.playout.fill(out, c.channels, 48'000) == std::nullopt)
            << "prebuffering ended inside this fill";
        for (std::size_t f = 0; f < 256; ++f) {
            for (std::size_t ch = 0; ch < c.channels; ++ch) {
                ASSERT_FLOAT_EQ(out[f * c.channels + ch], c.frame[ch]) << c.channels << " " << f;
            }
        }
        if (c.channels > 1) {
            EXPECT_EQ(out.back(), 9.0f) << "a partial frame at the end is left alone";
        }
    }
}

// The input frames per output frame over the longest stretch of a ramp read by `fill` without a
// dropped block (whose jump the stretch ends at).
double steady_step(const std::vector<float>& stereo, double nominal) {
    std::size_t best_start = 0;
    std::size_t best_end = 0;
    std::size_t start = 1;
    const std::size_t frames = stereo.size() / 2;
    for (std::size_t f = 2; f <= frames; ++f) {
        const bool steady =
            f < frames && std::abs(stereo[2 * f] - stereo[2 * f - 2] - nominal) < 0.02 * nominal;
        if (!steady) {
            if (f - 1 - start > best_end - best_start) {
                best_start = start;
                best_end = f - 1;
            }
            start = f;
        }
    }
    EXPECT_GT(best_end - best_start, 400u);
    return (stereo[2 * best_end] - stereo[2 * best_start]) /
           static_cast<double>(best_end - best_start);
}

TEST(Playout, ResamplingConsumesTheRateRatioWithinHalfAPercent) {
    // A ramp of input frame positions shows where each output frame was read.
    struct Case {
        const char* name;
        std::uint64_t prebuffered;  // blocks filed before playing
        std::uint32_t rate;
    };
    for (const auto& c :
         {Case{"on target", 4, 44'100}, Case{"far over", 12, 44'100}, Case{"48 kHz", 4, 48'000}}) {
        Listener l;
        for (std::uint64_t s = 1000; s < 1000 + c.prebuffered; ++s) {
            l.push(s, packet(RAMP, static_cast<float>((s - 1000) * BLOCK_FRAMES)), 1'000 + s);
        }
        std::vector<float> out(2);
        l.playout.fill(out, 2, c.rate);  // ends the prebuffering
        for (std::uint64_t s = 1000 + c.prebuffered; s < 1030; ++s) {
            l.push(s, packet(RAMP, static_cast<float>((s - 1000) * BLOCK_FRAMES)), 50'000);
        }
        const float correction =
            std::clamp((l.playout.depth() - l.playout.target()) * RATE_PER_MS, -0.005f, 0.005f);
        out.assign(2 * 4'000, 0);
        ASSERT_TRUE(l.playout.fill(out, 2, c.rate));
        const double nominal = 48'000.0 / c.rate;
        const double step = steady_step(out, nominal);
        EXPECT_NEAR(step, (1 + correction) * nominal, 1e-5) << c.name;
        EXPECT_LE(std::abs(step / nominal - 1), 0.005 + 1e-6) << c.name;
    }
}

TEST(Playout, NothingADatagramCarriesGrowsTheBufferWithoutBound) {
    Listener l;
    std::mt19937 random(7);
    std::vector<float> out(512);
    for (int i = 0; i < 20'000; ++i) {
        // Replays at one instant, sequence numbers and capture times anywhere.
        l.playout.push(static_cast<std::uint32_t>(random()), random() * 1'000'000ull, loud(1),
                       5'000'000 + static_cast<std::uint64_t>(i / 100));
        if (i % 50 == 0) {
            l.playout.fill(out, 2, 48'000);
        }
    }
    EXPECT_LE(l.playout.history_size(), HISTORY_MAX);
    EXPECT_LE(l.playout.filed(), MAX_JUMP_BLOCKS + 1);
    EXPECT_LE(l.playout.samples().size(), 8 * BLOCK_SAMPLES);
    EXPECT_LE(l.playout.target(), MAX_TARGET_MS);
}

}  // namespace
}  // namespace kiv::audio::playout

namespace kiv::audio::playout {
namespace {

// The session thread pushes while the output's thread fills and the statistics read, each
// holding the one lock for a call.
TEST(PlayoutConcurrency, PushFillAndReadingShareOneLock) {
    Shared shared(Listener::make());
    std::atomic<bool> done = false;
    std::thread output([&] {
        std::vector<float> out(512);
        while (!done) {
            shared.with([&](Playout& p) { p.fill(out, 2, 48'000); });
        }
    });
    std::thread stats([&] {
        while (!done) {
            (void)shared.with([](const Playout& p) { return p.reading(); });
        }
    });
    for (std::uint64_t s = 0; s < 2'000; ++s) {
        shared.with([&](Playout& p) {
            p.push(static_cast<std::uint32_t>(s), s * 10'000, loud(s), s * 10'000 + 1);
        });
    }
    done = true;
    output.join();
    stats.join();
    EXPECT_EQ(shared.with([](const Playout& p) { return p.counters().received; }), 2'000u);
}

}  // namespace
}  // namespace kiv::audio::playout
