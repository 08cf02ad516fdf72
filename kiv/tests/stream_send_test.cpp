#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "stream/rate.hpp"
#include "stream/send.hpp"
#include "thread.hpp"

namespace kiv::stream {
namespace {

using namespace std::chrono_literals;
using rate::Bounds;
using rate::RateController;

Instant at(std::chrono::microseconds since) {
    return Instant{} + 1h + since;
}

TEST(StreamRate, ReportTable) {
    struct Case {
        const char* what;
        double loss;
        double unrecovered;
        float delay_ms;
        std::uint32_t expected;
    };
    const std::vector<Case> cases{
        {"heavy loss halves", 0.2, 0, 0, 10000},
        {"a growing queue lowers by 1%", 0.05, 0, 30, 19800},
        {"moderate loss and queue leave it", 0.05, 0, 20, 20000},
        {"light loss and a short queue grow 5%", 0.02, 0, 10, 21000},
        {"unrepaired loss cuts 15%", 0, 0.01, 0, 17000},
        {"a queue over 40 ms cuts 15%", 0, 0, 41, 17000},
        {"a NaN delay changes nothing", 0.05, 0, std::numeric_limits<float>::quiet_NaN(), 20000},
    };
    for (const auto& c : cases) {
        RateController controller(Bounds{1000, 60000, 20000});
        EXPECT_EQ(controller.on_report(c.loss, c.unrecovered, c.delay_ms, 3000), c.expected)
            << c.what;
    }
}

TEST(StreamRate, NoGrowthWithinASecondAndAHalfOfACut) {
    RateController controller(Bounds{1000, 60000, 20000});
    controller.on_report(0.2, 0, 0, 3000);
    EXPECT_EQ(controller.on_report(0.02, 0, 10, 4000), 10000u);
    EXPECT_EQ(controller.on_report(0.02, 0, 10, 4500), 10500u);
}

// Every report that shows trouble cuts; only the first of a burst sets the ceiling.
TEST(StreamRate, EveryTroubledReportCutsButOnlySpacedCutsSetTheCeiling) {
    RateController controller(Bounds{1000, 60000, 20000});
    EXPECT_EQ(controller.on_report(0.2, 0, 0, 1000), 10000u);
    EXPECT_FALSE(controller.ceiling()) << "no ceiling in the first 2 s";
    EXPECT_EQ(controller.on_report(0.2, 0, 0, 2100), 5000u) << "cut again 1.1 s later";
    EXPECT_FALSE(controller.ceiling()) << "too soon after the last cut for a ceiling";
    EXPECT_EQ(controller.on_report(0.2, 0, 50, 3600), 2500u);
    EXPECT_EQ(controller.ceiling(), 5000u);
    EXPECT_EQ(controller.on_report(0, 0, 50, 3700), 2125u);
    EXPECT_EQ(controller.ceiling(), 5000u) << "a cut 100 ms later keeps the ceiling";
}

TEST(StreamRate, GrowthStepsAfterCuts) {
    RateController near(Bounds{1000, 60000, 20000});
    near.on_report(0, 0, 41, 3000);
    EXPECT_EQ(near.current(), 17000u);
    EXPECT_EQ(near.on_report(0, 0, 0, 4600), 17085u) << "0.5% once back at 80% of the ceiling";
    EXPECT_EQ(near.on_report(0, 0, 0, 4700), 17170u);

    RateController halved(Bounds{1000, 60000, 20000});
    halved.on_report(0.2, 0, 0, 3000);
    std::vector<std::uint32_t> steps;
    std::uint32_t before = halved.current();
    for (std::uint64_t t = 4600; halved.ceiling(); t += 100) {
        const std::uint32_t now = halved.on_report(0, 0, 0, t);
        steps.push_back(now - before);
        before = now;
    }
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(steps[0], 500u);
    EXPECT_EQ(steps[1], 525u) << "the step is recomputed on every report";
    EXPECT_GT(before, 22000u) << "the ceiling is forgotten above 1.1 times it";
    EXPECT_LE(before - steps.back(), 22000u);
}

// Beside the four steps: a queue of at least 5 ms that grew by more than 1 ms since the report
// before (at most 250 ms before) caps the target at the rate the wire carried, what was sent ÷
// (1 + growth per ms), also below a cut.
TEST(StreamRate, AGrowingQueueCapsTheTargetAtTheRateCarried) {
    struct Case {
        const char* what;
        double loss;
        float before_ms, after_ms;
        std::uint32_t expected;
    };
    const std::vector<Case> cases{
        {"10 ms more in 100 ms: sent ÷ 1.1", 0.05, 5, 15, 18181},
        {"growth would have grown 5%; capped at the rate sent before", 0.02, 5, 12, 18691},
        {"a queue under 5 ms", 0.05, 0, 4, 20000},
        {"grown by 1 ms only", 0.05, 10, 11, 20000},
        {"a shrinking queue", 0.05, 15, 10, 20000},
        {"a NaN delay", 0.05, 5, std::numeric_limits<float>::quiet_NaN(), 20000},
        {"over 40 ms: cut, then capped", 0, 5, 45, 14285},
    };
    for (const auto& c : cases) {
        RateController controller(Bounds{1000, 60000, 20000});
        ASSERT_EQ(controller.on_report(0.05, 0, c.before_ms, 3000), 20000u) << c.what;
        EXPECT_EQ(controller.on_report(c.loss, 0, c.after_ms, 3100), c.expected) << c.what;
    }
    RateController first(Bounds{1000, 60000, 20000});
    EXPECT_EQ(first.on_report(0.05, 0, 20, 3000), 20000u) << "the first report has no growth";
    RateController measured(Bounds{1000, 60000, 20000});
    measured.measured_sample(10000);
    measured.on_report(0.05, 0, 5, 3000);
    EXPECT_EQ(measured.on_report(0.05, 0, 15, 3100), 3181u) << "the rate measured was sent";
    RateController late(Bounds{1000, 60000, 20000});
    late.on_report(0.05, 0, 5, 3000);
    EXPECT_EQ(late.on_report(0.05, 0, 15, 3300), 20000u) << "a report 300 ms after the last";
}

TEST(StreamRate, MeasuredRateLimitsGrowthAndMinAboveMaxPanics) {
    RateController controller(Bounds{1000, 60000, 20000});
    controller.measured_sample(8000);
    EXPECT_DOUBLE_EQ(*controller.measured(), 0.35 * 8000);
    EXPECT_EQ(controller.on_report(0, 0, 0, 3000), 20000u) << "limit max(min, 1.5 x 2800)";
    RateController low(Bounds{1000, 60000, 2000});
    low.measured_sample(4000);
    EXPECT_EQ(low.on_report(0, 0, 0, 3000), 2100u);
    EXPECT_THROW(RateController(Bounds{10, 5, 7}), Panic);
}

TEST(StreamLink, LossDrawIsAHashOfTheDatagramCount) {
    send::LossDraw draw(0.05);
    std::vector<std::uint32_t> dropped;
    for (std::uint32_t k = 0; k < 200; ++k)
        if (draw.drop())
            dropped.push_back(k);
    EXPECT_EQ(dropped,
              (std::vector<std::uint32_t>{0, 13, 34, 47, 68, 89, 102, 123, 157, 178, 191}));
    send::LossDraw all(1.0);
    for (int k = 0; k < 1000; ++k)
        ASSERT_TRUE(all.drop());
    send::LossDraw none(0);
    EXPECT_FALSE(none.drop());
}

TEST(StreamLink, RateQueueKeepsAtMost150MsOfBacklog) {
    send::RateQueue queue(80, at(0ms));  // 1000 bytes take 100 ms
    EXPECT_EQ(queue.admit(1000, at(0ms)), at(100ms));
    EXPECT_EQ(queue.admit(1000, at(0ms)), at(200ms));
    EXPECT_FALSE(queue.admit(10, at(40ms))) << "160 ms queued";
    EXPECT_EQ(queue.admit(1000, at(50ms)), at(300ms)) << "exactly 150 ms queued";
    EXPECT_EQ(queue.admit(1000, at(1s)), at(1100ms)) << "an idle link starts from now";
}

TEST(StreamLink, ADeltaFrameLeavesAtOnceALargerOneInPacedBursts) {
    struct Case {
        std::size_t index;
        std::size_t pauses;
    };
    const std::vector<Case> cases{{0, 0}, {40, 0}, {63, 0}, {64, 1}, {79, 1}, {80, 2}, {119, 4}};
    for (const auto& c : cases)
        EXPECT_EQ(send::pauses_before(c.index), c.pauses) << "datagram " << c.index;
}

TEST(StreamLink, SimulationSettingsFromTheEnvironment) {
    struct Case {
        const char* kbps;
        const char* loss;
        std::optional<double> rate;
        double fraction;
    };
    const std::vector<Case> cases{
        {nullptr, nullptr, std::nullopt, 0},
        {"10000", "0.05", 10000.0, 0.05},
        {"0", "-1", std::nullopt, 0},
        {"x", "5%", std::nullopt, 0},
        {"2.5", "1", 2.5, 1},
        {"nan", "inf", std::nullopt, 0},
        {" 100", "0.1 ", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const auto sim = send::SimSettings::parse(c.kbps, c.loss);
        EXPECT_EQ(sim.kbps, c.rate) << (c.kbps ? c.kbps : "-");
        EXPECT_EQ(sim.loss, c.fraction) << (c.loss ? c.loss : "-");
    }
}

TEST(StreamPacer, KeyframeDemandsAndSilence) {
    send::Pacer pacer(16667us, at(0ms));
    EXPECT_FALSE(pacer.demand(true, true, at(400ms))) << "within 500 ms of the start";
    EXPECT_FALSE(pacer.demand(false, true, at(600ms)));
    EXPECT_TRUE(pacer.demand(true, true, at(600ms)));
    EXPECT_EQ(pacer.keyframes(), 2u);
    EXPECT_FALSE(pacer.demand(true, true, at(1000ms)));
    EXPECT_TRUE(pacer.demand(true, false, at(1200ms))) << "the tick still gets the demand";
    EXPECT_EQ(pacer.keyframes(), 2u) << "but no keyframe is counted";
    EXPECT_TRUE(pacer.demand(true, true, at(1201ms))) << "nor is its time taken";

    EXPECT_EQ(pacer.next_tick(), at(0ms));
    pacer.ticked();
    pacer.ticked();
    EXPECT_EQ(pacer.next_tick(), at(33334us)) << "ticks are counted, never skipped";
    EXPECT_FALSE(pacer.silent(at(5s), at(0ms)));
    EXPECT_TRUE(pacer.silent(at(5001ms), at(0ms)));
}

struct StreamSender : ::testing::Test {
    noise::SecretKey key{Bytes(32, 6)};
    send::Shared shared{std::make_shared<std::atomic<bool>>(false), 20000, at(0ms)};
    send::FrameCutter cutter{key, at(0ms)};
    send::Feedback feedback{key, Bounds{1000, 60000, 20000}, at(0ms)};
    wire::Sealer viewer{key, wire::VIEWER_DIRECTION};
    std::vector<Bytes> resent;

    void send_frame(std::size_t bytes, bool key_frame, Instant now) {
        for (auto& sealed : cutter.cut(EncodedFrame{Bytes(bytes, 0x5a), 77, key_frame}, now))
            shared.record_sent(std::move(sealed));
    }
    void deliver(const Bytes& datagram, Instant now) {
        feedback.on_datagram(datagram, now, shared,
                             [&](noise::ByteView d) { resent.emplace_back(d.begin(), d.end()); });
    }
    void from_viewer(const wire::Packet& packet, Instant now) {
        deliver(viewer.seal(packet).datagram, now);
    }
    Bytes stored(std::uint64_t counter) {
        return shared.ring.with(
            [&](const send::Ring& ring) { return ring.find(counter)->datagram; });
    }
};

TEST_F(StreamSender, FramesBecomeCountedDatagramsWithOneSentTime) {
    const auto sealed = cutter.cut(EncodedFrame{Bytes(2500, 1), 99, true}, at(7ms));
    ASSERT_EQ(sealed.size(), 3u);
    wire::Opener opener(key, wire::HOST_DIRECTION);
    for (std::uint64_t i = 0; i < sealed.size(); ++i) {
        EXPECT_EQ(sealed[i].counter, i);
        const auto data = std::get<wire::Data>(opener.open(sealed[i].datagram)->packet);
        EXPECT_EQ(data.frame, 0u);
        EXPECT_EQ(data.sent_us, 7000u);
        EXPECT_EQ(data.frame_us, 99u);
        EXPECT_TRUE(data.key);
    }
    const auto next = cutter.cut(EncodedFrame{Bytes(10, 1), 100, false}, at(9ms));
    EXPECT_EQ(std::get<wire::Data>(opener.open(next[0].datagram)->packet).frame, 1u);
    EXPECT_TRUE(cutter.cut(EncodedFrame{{}, 101, false}, at(9ms)).empty());
}

TEST_F(StreamSender, NacksResendStoredBytesFromTheRingOnly) {
    for (int i = 0; i < 5000; ++i)
        send_frame(100, false, at(0ms));
    EXPECT_EQ(shared.ring.with([](const send::Ring& ring) { return ring.size(); }),
              send::RING_DATAGRAMS);
    from_viewer(wire::Nack{{903, 904, 5000, 4999, 0}}, at(1ms));
    ASSERT_EQ(resent.size(), 2u) << "903 and 5000 lie outside the ring of 904…4999";
    EXPECT_EQ(resent[0], stored(904)) << "a resend is byte-identical";
    EXPECT_EQ(shared.resends.load(), 2u);
}

TEST_F(StreamSender, ADatagramIsResentAgainOnlyAfterTheReportedQueueingDelay) {
    send_frame(100, false, at(0ms));
    from_viewer(wire::Nack{{0}}, at(10ms));
    from_viewer(wire::Nack{{0}}, at(40ms));
    EXPECT_EQ(resent.size(), 2u) << "without a queue every request is answered";
    from_viewer(wire::Report{10, 1, 0, 100.0f, false, 0}, at(50ms));
    from_viewer(wire::Nack{{0}}, at(70ms));
    from_viewer(wire::Nack{{0}}, at(139ms));
    EXPECT_EQ(resent.size(), 2u) << "the copy sent at 40 ms may still be queued";
    from_viewer(wire::Nack{{0}}, at(141ms));
    EXPECT_EQ(resent.size(), 3u);
}

TEST_F(StreamSender, ReplayedOrStaleFeedbackIsDropped) {
    send_frame(1150 * 4, true, at(0ms));
    const Bytes nack = viewer.seal(wire::Nack{{0, 1, 2, 3}}).datagram;
    deliver(nack, at(1ms));
    deliver(nack, at(2ms));
    EXPECT_EQ(resent.size(), 4u) << "a replayed Nack resends nothing";

    const Bytes stale = viewer.seal(wire::Report{10, 5, 5, 100, true, 0}).datagram;
    for (int i = 0; i < 1100; ++i)
        from_viewer(wire::Hello{}, at(3ms));
    deliver(stale, at(4000ms));
    EXPECT_EQ(shared.last_report.get(), at(0ms)) << "too old to keep the stream alive";
    EXPECT_EQ(shared.rate.load(), 20000u);
    EXPECT_FALSE(shared.want_key.load());
}

TEST_F(StreamSender, ReportsSetTheTargetSumsAndKeyframeRequests) {
    shared.rate_bytes = 10'000;
    from_viewer(wire::Report{0, 0, 0, 1.0f, true, 0}, at(100ms));
    EXPECT_DOUBLE_EQ(*feedback.controller().measured(), 0.35 * 800)
        << "the first measured rate is 0.35 x the sample";
    EXPECT_EQ(shared.rate.load(), 20000u) << "expected 0 leaves the target";
    EXPECT_EQ(shared.last_report.get(), at(100ms)) << "but counts as heard";
    EXPECT_TRUE(shared.want_key.load());

    from_viewer(wire::Report{100, 20, 0, std::numeric_limits<float>::quiet_NaN(), false, 0},
                at(3000ms));
    EXPECT_EQ(shared.rate.load(), 10000u);
    from_viewer(wire::Report{100, 1, 1, 30.0f, false, 0}, at(3100ms));
    const auto sums = shared.sums.get();
    EXPECT_EQ(sums.expected, 200u);
    EXPECT_EQ(sums.missing, 21u);
    EXPECT_EQ(sums.lost, 1u);
    EXPECT_EQ(sums.delay, 30.0f) << "NaN leaves the largest delay";

    send::Pacer pacer(16667us, at(0ms));
    shared.line_bytes = 240'000;
    shared.resends = 7;
    EXPECT_EQ(pacer.status(at(3200ms), shared),
              "  3s  enviando   0.6 Mbps (alvo   8.5)  perda 10.5%  sem recuperar  0.5%  fila  30 "
              "ms  reenvios    7  quadros-chave 1");
    EXPECT_EQ(shared.resends.load(), 0u);
    EXPECT_EQ(shared.sums.get().expected, 0u);
}

}  // namespace
}  // namespace kiv::stream
