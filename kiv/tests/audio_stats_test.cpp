#include "audio/stats.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "support/scripted_peer.hpp"
#include "support/support.hpp"

namespace kiv::audio {
namespace {

using test::ScopedEnv;
using test::TempDir;

struct SteadyDecoder final : codec::Decoder {
    int decode(std::span<const std::uint8_t>, std::span<float> block) override {
        std::fill(block.begin(), block.end(), 0.5f);
        return static_cast<int>(codec::BLOCK_FRAMES);
    }
    int conceal(std::span<float> block) override { return decode({}, block); }
};

// A session's shared parts and statistics on a clock the test moves.
struct Session {
    explicit Session(std::string name = "Sala")
        : stats(ListenStats::open(name, [this] { return now; })) {}

    void tick() { stats.tick(playout, measures, round_trips); }
    void at_seconds(double seconds) {
        now = START + static_cast<std::uint64_t>(seconds * 1e6);
        tick();
    }

    static constexpr std::uint64_t START = 50'000'000;
    std::uint64_t now = START;
    Guarded<playout::Playout> playout{playout::Playout(std::make_unique<SteadyDecoder>())};
    Guarded<Measures> measures;
    RoundTrips round_trips;
    ListenStats stats;
};

std::string header() {
    return CSV_HEADER;
}

TEST(AudioStats, PercentilesPickFixedIndices) {
    struct Case {
        std::vector<double> values;
        double median;
        double p95;
    };
    std::vector<double> twenty;
    for (int i = 20; i >= 1; --i) {
        twenty.push_back(i);
    }
    const std::vector<Case> cases{
        {{7}, 7, 7}, {{4, 1, 3, 2}, 3, 3}, {twenty, 11, 19}, {{-0.0, 0.0, 5}, 0.0, 0.0}};
    for (const auto& c : cases) {
        const auto [median, p95] = percentiles(c.values);
        EXPECT_EQ(median, c.median) << c.values.size();
        EXPECT_EQ(p95, c.p95) << c.values.size();
    }
    const auto [median, p95] = percentiles({});
    EXPECT_TRUE(std::isnan(median));
    EXPECT_TRUE(std::isnan(p95));
}

TEST(AudioStats, RoundTripWindowAndTimingSampleCap) {
    RoundTrips round_trips;
    for (std::uint64_t i = 0; i < 21; ++i) {
        push_rtt(round_trips, 1000 + i, static_cast<std::int64_t>(i));
    }
    ASSERT_EQ(round_trips.size(), MAX_ROUND_TRIPS);
    EXPECT_EQ(round_trips.front().rtt_us, 1001u) << "the 21st pushed out the oldest";

    Measures measures;
    for (std::uint64_t i = 0; i < MAX_TIMING_SAMPLES + 5; ++i) {
        measures.record(i, i, i);
    }
    measures.record(77, std::nullopt, 1);
    EXPECT_EQ(measures.samples.size(), MAX_TIMING_SAMPLES);
    EXPECT_EQ(measures.last_output_latency_us, 77u);
}

TEST(AudioStats, CsvRowsFromTheSmallestRoundTripAfterTheFirstPong) {
    TempDir dir;
    const auto path = dir / "som.csv";
    ScopedEnv log("KIV_AUDIO_LOG", path.string());
    ScopedEnv verbose("KIV_AUDIO_STATS", std::nullopt);
    Session s;
    s.playout.with([](playout::Playout& p) {
        for (std::uint32_t seq = 0; seq < 3; ++seq) {
            p.push(seq, seq * 10'000, {1}, 1'000 + seq);
        }
    });
    s.measures.with([](Measures& m) {
        m.record(2'500, 5'000, 10'000);
        m.buffered(10'000, false);
    });

    s.at_seconds(1.5);
    EXPECT_EQ(test::read_file(path), header()) << "nothing before the first Pong";

    for (auto [rtt, offset] : {std::pair{800, 100}, {500, 1'000}, {900, 5}, {500, 2'000}}) {
        push_rtt(s.round_trips, rtt, offset);
    }
    s.measures.with([](Measures& m) {
        m.record(2'500, 12'000, 20'000);
        m.buffered(20'000, true);
    });
    s.at_seconds(1.6);
    // Delays with the offset of the first 500 µs exchange: 6 and 9 ms.
    EXPECT_EQ(test::read_file(path),
              header() + "1.6,9.0,6.0,40.0,0.0,0.0,0.5,2.5,3,0,0,0,0,0,0,20.0,1\n");
    EXPECT_TRUE(s.measures.with([](Measures& m) { return m.samples.empty(); }));

    s.at_seconds(2.0);
    EXPECT_EQ(test::read_file(path).size(), header().size() + 54) << "not a second yet";
    s.at_seconds(2.7);
    EXPECT_TRUE(test::read_file(path).ends_with(
        "\n2.7,NaN,NaN,40.0,0.0,0.0,0.5,2.5,3,0,0,0,0,0,0,20.0,1\n"));
}

TEST(AudioStats, LogLineEveryThirtySecondsOrTwoWithTheVariableSet) {
    struct Case {
        std::optional<std::string> verbose;
        double first_line_s;
    };
    for (const auto& c : {Case{std::nullopt, 30}, Case{"", 2}, Case{"1", 2}}) {
        ScopedEnv log("KIV_AUDIO_LOG", std::nullopt);
        ScopedEnv verbose("KIV_AUDIO_STATS", c.verbose);
        test::LogWatch watch;
        Session s("Sala\n\x1b[2J");
        push_rtt(s.round_trips, 1'500, 0);
        s.at_seconds(1.9);
        s.at_seconds(c.first_line_s - 0.1);
        EXPECT_EQ(watch.all().find("som de"), std::string::npos) << c.first_line_s;
        s.measures.with([](Measures& m) { m.record(4'000, 1'000, 21'000); });
        s.at_seconds(c.first_line_s);
        EXPECT_TRUE(watch.seen(
            "som de Sala\\n\\x1b[2J: atraso 20 ms (p95 20), buffer 40 ms, ida e volta 1.5 ms, "
            "saída 4 ms; 0 quadro(s) ocultado(s) em 0 corte(s), 0 atrasado(s), 0 descartado(s)"))
            << watch.all();
    }
}

TEST(AudioStats, LogLineCountsGrowthSinceTheLastLine) {
    ScopedEnv log("KIV_AUDIO_LOG", std::nullopt);
    ScopedEnv verbose("KIV_AUDIO_STATS", "");
    test::LogWatch watch;
    Session s("Sala");
    push_rtt(s.round_trips, 2'000, 0);
    std::vector<float> out(960);
    s.playout.with([&](playout::Playout& p) {
        for (std::uint32_t seq = 10; seq < 14; ++seq) {
            p.push(seq, seq * 10'000, {1}, 1'000 + seq);
        }
        for (int i = 0; i < 8; ++i) {
            p.fill(out, 2, 48'000);  // plays 10..13, then conceals while waiting
        }
        p.push(5, 0, {1}, 2'000);  // late
    });
    s.at_seconds(2);
    EXPECT_TRUE(watch.seen(
        "som de Sala: atraso NaN ms (p95 NaN), buffer 50 ms, ida e volta 2.0 ms, saída 0 ms; 5 "
        "quadro(s) ocultado(s) em 1 corte(s), 1 atrasado(s), 0 descartado(s)"))
        << watch.all();
    s.at_seconds(4);
    EXPECT_TRUE(watch.seen(
        "som de Sala: atraso NaN ms (p95 NaN), buffer 50 ms, ida e volta 2.0 ms, saída 0 ms; 0 "
        "quadro(s) ocultado(s) em 0 corte(s), 0 atrasado(s), 0 descartado(s)"))
        << watch.all();
}

// A storm of underflows is one line at its start and one at the end of the log interval, logged
// before the first round trip too; a quiet interval lets the next one through at once.
TEST(AudioStats, UnderflowsLoggedAtOnceThenOneLinePerInterval) {
    ScopedEnv log("KIV_AUDIO_LOG", std::nullopt);
    ScopedEnv verbose("KIV_AUDIO_STATS", std::nullopt);
    test::LogWatch watch;
    Session s("Sala");
    const auto underflow = [&](std::uint64_t buffer_us) {
        s.measures.with([&](Measures& m) { m.buffered(buffer_us, true); });
    };
    const std::string first =
        "som de Sala: a saída esvaziou 1 vez(es), buffer da saída agora 20 ms";
    const std::string storm =
        "som de Sala: a saída esvaziou 3 vez(es), buffer da saída agora 40 ms";
    const std::string later =
        "som de Sala: a saída esvaziou 1 vez(es), buffer da saída agora 40 ms";
    underflow(20'000);
    s.at_seconds(0.05);
    EXPECT_TRUE(watch.seen(first)) << watch.all();
    for (double at : {1.0, 2.0, 29.0}) {
        underflow(at < 2 ? 20'000 : 40'000);
        s.at_seconds(at);
    }
    s.at_seconds(30.0);
    EXPECT_FALSE(watch.seen(storm)) << watch.all();
    s.at_seconds(30.05);
    EXPECT_TRUE(watch.seen(storm)) << watch.all();
    s.at_seconds(75);
    underflow(40'000);
    s.at_seconds(75.05);
    EXPECT_TRUE(watch.seen(later)) << watch.all();
    EXPECT_EQ(std::ranges::count_if(watch.lines(),
                                    [](const std::string& line) {
                                        return line.find("esvaziou") != std::string::npos;
                                    }),
              3)
        << watch.all();
}

TEST(AudioStats, CsvInAMissingFolderIsSkippedAndSessionsShareAFile) {
    TempDir dir;
    {
        ScopedEnv log("KIV_AUDIO_LOG", (dir / "falta" / "som.csv").string());
        Session s;
        push_rtt(s.round_trips, 500, 0);
        s.at_seconds(1);
        EXPECT_FALSE(std::filesystem::exists(dir / "falta"));
    }
    const auto path = dir / "som.csv";
    ScopedEnv log("KIV_AUDIO_LOG", path.string());
    Session first;
    Session second;
    push_rtt(first.round_trips, 500, 0);
    push_rtt(second.round_trips, 700, 0);
    first.at_seconds(1);
    second.at_seconds(1);
    EXPECT_EQ(test::read_file(path), header() + header() +
                                         "1.0,NaN,NaN,40.0,0.0,0.0,0.5,0.0,0,0,0,0,0,0,0,0.0,0\n"
                                         "1.0,NaN,NaN,40.0,0.0,0.0,0.7,0.0,0,0,0,0,0,0,0,0.0,0\n");
}

TEST(AudioClock, StartsAtZeroAndNeverGoesBackOnAnyThread) {
    const auto done = test::run_forked([] {
        if (mono_us() != 0) {
            return 1;
        }
        std::atomic<bool> backwards = false;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                std::uint64_t before = mono_us();
                for (int i = 0; i < 100'000; ++i) {
                    const std::uint64_t now = mono_us();
                    backwards = backwards || now < before;
                    before = now;
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        return backwards ? 2 : 0;
    });
    EXPECT_EQ(done.exit_code, 0);
    EXPECT_GT(now_ms(), 1'600'000'000'000u);
}

}  // namespace
}  // namespace kiv::audio
