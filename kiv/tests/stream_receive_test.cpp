#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <limits>

#include "net/addr.hpp"
#include "net/udp.hpp"
#include "stream/assembler.hpp"
#include "stream/receive.hpp"
#include "stream/trackers.hpp"

namespace kiv::stream {
namespace {

using namespace std::chrono_literals;
using wire::Arrival;
using wire::Assembler;
using wire::Data;
using wire::Frame;

Instant at(std::chrono::microseconds since) {
    return Instant{} + 1h + since;
}

Data fragment(std::uint32_t frame, std::uint16_t index, std::uint16_t count, bool key = false) {
    return Data{
        frame, index, count, key, 0, 1000 + frame, Bytes{std::uint8_t(frame), std::uint8_t(index)}};
}

// Pushes every fragment of a frame; returns what the last push handed out.
std::vector<Frame> push_frame(Assembler& assembler, std::uint32_t frame, std::uint16_t count,
                              bool key, Instant now) {
    std::vector<Frame> out;
    for (std::uint16_t i = 0; i < count; ++i) {
        auto frames = assembler.push(fragment(frame, i, count, key), now);
        out.insert(out.end(), frames.begin(), frames.end());
    }
    return out;
}

std::vector<std::uint32_t> ids(const std::vector<Frame>& frames) {
    std::vector<std::uint32_t> out;
    for (const auto& frame : frames)
        out.push_back(frame.frame);
    return out;
}

TEST(StreamAssembler, NothingBeforeTheFirstCompleteKeyframeThenInOrder) {
    Assembler assembler;
    EXPECT_TRUE(push_frame(assembler, 0, 2, false, at(0ms)).empty());
    EXPECT_TRUE(assembler.push(fragment(1, 0, 2, true), at(1ms)).empty()) << "incomplete key";
    const auto frames = assembler.push(fragment(1, 1, 2, true), at(2ms));
    ASSERT_EQ(ids(frames), (std::vector<std::uint32_t>{1}));
    EXPECT_TRUE(frames[0].key);
    EXPECT_EQ(frames[0].data, (Bytes{1, 0, 1, 1})) << "payloads joined in index order";
    EXPECT_EQ(frames[0].frame_us, 1001u);
    EXPECT_FALSE(assembler.want_key());
    EXPECT_EQ(assembler.pending(), 0u) << "frames below the keyframe are purged";
    EXPECT_EQ(ids(push_frame(assembler, 2, 3, false, at(3ms))), (std::vector<std::uint32_t>{2}));
}

TEST(StreamAssembler, RefusedFragments) {
    struct Case {
        const char* what;
        Data fragment;
    };
    const std::vector<Case> cases{
        {"count 0", fragment(5, 0, 0, true)},
        {"count 4097", fragment(5, 0, 4097, true)},
        {"index equal to count", fragment(5, 1, 1, true)},
    };
    for (const auto& c : cases) {
        Assembler assembler;
        EXPECT_TRUE(assembler.push(c.fragment, at(0ms)).empty()) << c.what;
        EXPECT_EQ(assembler.pending(), 0u) << c.what;
    }

    Assembler assembler;
    push_frame(assembler, 3, 1, true, at(0ms));
    EXPECT_TRUE(assembler.push(fragment(2, 0, 1, true), at(1ms)).empty()) << "below next";
    EXPECT_EQ(assembler.pending(), 0u);

    // A second copy of a fragment, or one whose count differs, changes nothing.
    EXPECT_TRUE(assembler.push(fragment(4, 0, 2), at(1ms)).empty());
    EXPECT_TRUE(assembler.push(fragment(4, 0, 2), at(1ms)).empty());
    EXPECT_TRUE(assembler.push(fragment(4, 1, 3), at(1ms)).empty());
    EXPECT_EQ(ids(assembler.push(fragment(4, 1, 2), at(1ms))), (std::vector<std::uint32_t>{4}));
}

TEST(StreamAssembler, BelowNextIsAcceptedWhileWaitingForAKeyframe) {
    Assembler assembler;
    push_frame(assembler, 10, 1, true, at(0ms));
    assembler.push(fragment(12, 0, 1), at(1ms));  // frame 11 never comes
    EXPECT_TRUE(assembler.expire(at(100ms)).empty());
    EXPECT_TRUE(assembler.expire(at(122ms)).empty());
    EXPECT_TRUE(assembler.want_key()) << "120 ms stall";
    EXPECT_EQ(ids(push_frame(assembler, 5, 1, true, at(130ms))), (std::vector<std::uint32_t>{5}))
        << "a keyframe below the old next is taken while waiting";
}

TEST(StreamAssembler, TheLowerOfTwoPendingKeyframesComesFirst) {
    // Frame 3 never completes, so keyframes 5 and 7 wait side by side until the stall.
    Assembler assembler;
    push_frame(assembler, 2, 1, true, at(0ms));
    assembler.push(fragment(3, 0, 2), at(0ms));
    for (std::uint32_t frame = 4; frame <= 8; ++frame)
        push_frame(assembler, frame, 1, frame == 5 || frame == 7, at(10ms));
    EXPECT_TRUE(assembler.expire(at(100ms)).empty());
    EXPECT_EQ(ids(assembler.expire(at(121ms))), (std::vector<std::uint32_t>{5, 6, 7, 8}));
}

TEST(StreamAssembler, PurgesWhileWaitingAndBoundsPendingFrames) {
    Assembler assembler;
    assembler.push(fragment(1, 0, 2), at(0ms));
    assembler.expire(at(400ms));
    EXPECT_EQ(assembler.pending(), 1u);
    assembler.expire(at(481ms));
    EXPECT_EQ(assembler.pending(), 0u) << "480 ms while waiting for a keyframe";

    // A fragment announcing 4096 pieces stores only itself; the table of frames stays bounded.
    for (std::uint32_t frame = 100; frame < 100 + 3 * wire::MAX_PENDING_FRAMES; ++frame)
        assembler.push(fragment(frame, 7, 4096), at(500ms));
    EXPECT_EQ(assembler.pending(), wire::MAX_PENDING_FRAMES);
    EXPECT_EQ(ids(push_frame(assembler, 4000, 1, true, at(501ms))),
              (std::vector<std::uint32_t>{4000}));
}

TEST(StreamLossTracker, ClassifiesAndCountsGaps) {
    wire::LossTracker loss;
    EXPECT_EQ(loss.on_packet(10, at(0ms)), Arrival::New) << "gaps start at the first counter seen";
    EXPECT_EQ(loss.on_packet(13, at(0ms)), Arrival::New);
    EXPECT_EQ(loss.on_packet(12, at(1ms)), Arrival::Late);
    EXPECT_EQ(loss.on_packet(12, at(1ms)), Arrival::Duplicate);
    EXPECT_EQ(loss.on_packet(5, at(1ms)), Arrival::Duplicate);
    EXPECT_EQ(loss.gaps(), 1u);
    auto counts = loss.take_counts();
    EXPECT_EQ(counts.expected, 4u);
    EXPECT_EQ(counts.missing, 2u);
    EXPECT_EQ(counts.lost, 0u);

    EXPECT_EQ(loss.on_packet(13 + 1002, at(2ms)), Arrival::New) << "a jump over 1000";
    EXPECT_EQ(loss.gaps(), 1u) << "nothing added";
    counts = loss.take_counts();
    EXPECT_EQ(counts.expected, 1002u);
    EXPECT_EQ(counts.missing, 1001u);
    EXPECT_EQ(counts.lost, 1001u);

    loss.on_packet(std::numeric_limits<std::uint64_t>::max(), at(3ms));
    EXPECT_EQ(loss.counts().expected, std::numeric_limits<std::uint32_t>::max()) << "saturates";
}

TEST(StreamLossTracker, NackTimingTriesAndCap) {
    wire::LossTracker loss;
    loss.on_packet(0, at(0ms));
    loss.on_packet(2, at(0ms));
    struct Step {
        std::chrono::microseconds time;
        std::size_t listed;
    };
    const std::vector<Step> steps{
        {2ms, 0},   {3ms, 1},   {4ms, 0},
        {32ms, 0},  {33ms, 1},  {63ms, 1},
        {93ms, 1},  {123ms, 1}, {160ms, 0} /* five tries */,
        {200ms, 0},
    };
    for (const auto& step : steps)
        EXPECT_EQ(loss.nacks(at(step.time)).size(), step.listed) << step.time.count();
    EXPECT_EQ(loss.gaps(), 1u);
    EXPECT_EQ(loss.counts().lost, 0u);
    EXPECT_TRUE(loss.nacks(at(201ms)).empty());
    EXPECT_EQ(loss.gaps(), 0u) << "given up after 200 ms";
    EXPECT_EQ(loss.counts().lost, 1u);

    wire::LossTracker many;
    many.on_packet(0, at(0ms));
    many.on_packet(302, at(0ms));
    EXPECT_EQ(many.nacks(at(5ms)).size(), wire::MAX_NACK_COUNTERS);
    EXPECT_EQ(many.nacks(at(5ms)).size(), wire::MAX_NACK_COUNTERS);
    const auto rest = many.nacks(at(5ms));
    ASSERT_EQ(rest.size(), 21u) << "the due ones beyond the cap stay due";
    EXPECT_EQ(rest.back(), 301u);
}

TEST(StreamDelayTracker, QueueingAboveTheLowestRecentMinimum) {
    wire::DelayTracker delay;
    EXPECT_EQ(delay.finish_interval(), 0.0f) << "an empty interval";
    delay.sample(50'000);
    delay.sample(52'000);
    EXPECT_EQ(delay.finish_interval(), 1.0f);
    delay.sample(70'000);
    delay.sample(80'000);
    EXPECT_EQ(delay.finish_interval(), 25.0f) << "against the minimum of the first interval";
    delay.sample(-5'000);
    EXPECT_EQ(delay.finish_interval(), 0.0f);
    for (int i = 0; i < 100; ++i) {
        delay.sample(60'000);
        delay.finish_interval();
    }
    delay.sample(61'000);
    EXPECT_EQ(delay.finish_interval(), 1.0f) << "the old minimum left after 100 intervals";
}

TEST(StreamReceive, OnlyTheExactHostAddressCounts) {
    const sockaddr_in host = net::socket_address({10, 0, 0, 1}, 5000);
    sockaddr_in other_port = host, other_address = host, other_family = host;
    other_port.sin_port = htons(5001);
    other_address.sin_addr.s_addr = htonl(0x0a000002);
    other_family.sin_family = AF_INET6;
    EXPECT_TRUE(net::same_address(host, host));
    for (const auto& other : {other_port, other_address, other_family})
        EXPECT_FALSE(net::same_address(host, other));
}

TEST(StreamReceive, LatencyClamps) {
    EXPECT_EQ(receive::latency_us(10'000, 0, 20'000), 0u) << "frame in the viewer's future";
    EXPECT_EQ(receive::latency_us(10'000, 2'000, 9'000), 3'000u);
    EXPECT_EQ(receive::latency_us(10'000'000, 0, 1), receive::MAX_LATENCY_US);
    EXPECT_EQ(receive::latency_us(10, -20, 0), 0u) << "offset clock not positive";
    EXPECT_EQ(receive::latency_us(10, std::numeric_limits<std::int64_t>::min(), 0), 0u);
    EXPECT_EQ(receive::latency_us(std::numeric_limits<std::uint64_t>::max(),
                                  std::numeric_limits<std::int64_t>::max(), 0),
              receive::MAX_LATENCY_US);
}

// A receiver fed by a host-direction sealer, with the viewer's outgoing datagrams opened back.
struct StreamReceiver : ::testing::Test {
    noise::SecretKey key{Bytes(32, 4)};
    std::shared_ptr<std::atomic<bool>> keyframe_flag = std::make_shared<std::atomic<bool>>(true);
    receive::Receiver receiver{key, "mesa", 0, keyframe_flag, at(0ms)};
    wire::Sealer host{key, wire::HOST_DIRECTION};
    wire::Opener from_viewer{key, wire::VIEWER_DIRECTION};

    Bytes sealed(const wire::Packet& packet) { return host.seal(packet).datagram; }

    std::vector<wire::Packet> feedback(Instant now) {
        std::vector<wire::Packet> packets;
        for (const auto& datagram : receiver.feedback(now))
            packets.push_back(from_viewer.open(datagram)->packet);
        return packets;
    }

    wire::Report report(Instant now) {
        for (auto& packet : feedback(now))
            if (auto* found = std::get_if<wire::Report>(&packet))
                return *found;
        ADD_FAILURE() << "no report";
        return {};
    }
};

TEST_F(StreamReceiver, HellosOpenAsTheViewersFirstCounters) {
    const auto hellos = receiver.hellos();
    ASSERT_EQ(hellos.size(), 3u);
    for (std::uint64_t i = 0; i < 3; ++i) {
        const auto opened = from_viewer.open(hellos[i]);
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->counter, i);
        EXPECT_TRUE(std::holds_alternative<wire::Hello>(opened->packet));
    }
}

TEST_F(StreamReceiver, IgnoredDatagramsDoNotCountAsHeard) {
    wire::Sealer viewer_direction(key, wire::VIEWER_DIRECTION);
    wire::Sealer other_key(noise::SecretKey(Bytes(32, 5)), wire::HOST_DIRECTION);
    Bytes forged = sealed(fragment(0, 0, 1, true));
    forged[20] ^= 1;
    const std::vector<Bytes> ignored{
        viewer_direction.seal(fragment(0, 0, 1, true)).datagram,
        other_key.seal(fragment(0, 0, 1, true)).datagram,
        forged,
        sealed(wire::Report{}),
        sealed(wire::Hello{}),
        Bytes(7, 0),
    };
    for (const auto& datagram : ignored)
        receiver.on_datagram(datagram, at(3s));
    EXPECT_TRUE(receiver.frames(at(3s), 0).empty());
    EXPECT_FALSE(receiver.over(at(4s)));
    EXPECT_TRUE(receiver.over(at(4001ms))) << "4 s after the start without Data";
    EXPECT_EQ(report(at(4001ms)).expected, 0u);
}

TEST_F(StreamReceiver, DeliversAKeyframeAndReportsEveryHundredMilliseconds) {
    const auto report_now = report(at(100ms));
    EXPECT_TRUE(report_now.want_key);
    EXPECT_EQ(report_now.delay_ms, 0.0f) << "a report even when nothing arrived";
    EXPECT_TRUE(feedback(at(150ms)).empty());

    auto data = fragment(0, 0, 1, true);
    data.frame_us = 1'000'000;
    receiver.on_datagram(sealed(data), at(160ms));
    const auto deliveries = receiver.frames(at(160ms), 1'002'000);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].latency_us, 2000u);
    EXPECT_FALSE(keyframe_flag->load()) << "a delivered keyframe clears the flag";
    receiver.delivered(deliveries[0]);
    const auto next = report(at(200ms));
    EXPECT_FALSE(next.want_key);
    EXPECT_EQ(next.frames, 1u);
    EXPECT_EQ(next.expected, 1u);
    keyframe_flag->store(true);
    EXPECT_TRUE(report(at(300ms)).want_key) << "the viewer window asks again";

    const auto line = receiver.line(at(1s));
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "mesa | 0.0 Mbps | 1 quadros/s | perda 0.0% | atraso 2 ms");
    EXPECT_FALSE(receiver.line(at(1500ms)));
}

TEST_F(StreamReceiver, LateDatagramsReachTheAssemblerWithoutADelaySample) {
    // Counter 0 and 2 arrive; 1 is sent 80 ms late. Only new datagrams give samples, so the
    // late one's long trip does not show as queueing delay.
    auto first = sealed(fragment(0, 0, 2, true));
    auto missing = sealed(fragment(0, 1, 2, true));
    auto third = sealed(fragment(1, 0, 1));
    receiver.on_datagram(first, at(0ms));
    receiver.on_datagram(third, at(0ms));
    EXPECT_TRUE(receiver.frames(at(1ms), 0).empty());
    const auto nack = feedback(at(5ms));
    ASSERT_EQ(nack.size(), 1u);
    EXPECT_EQ(std::get<wire::Nack>(nack[0]).counters, (std::vector<std::uint64_t>{1}));
    receiver.on_datagram(missing, at(80ms));
    receiver.on_datagram(missing, at(81ms));  // a duplicate changes nothing
    EXPECT_EQ(receiver.frames(at(81ms), 0).size(), 2u);
    const auto sent = report(at(100ms));
    EXPECT_EQ(sent.delay_ms, 0.0f);
    EXPECT_EQ(sent.expected, 3u);
    EXPECT_EQ(sent.missing, 1u);
}

// The receive loop on loopback with the test as the host, and the viewer window's end of the
// frame channel left to the test.
struct ReceiveLoop : ::testing::Test {
    noise::SecretKey key{Bytes(32, 6)};
    channel::Socket host = *net::bind_udp();
    wire::Sealer sealer{key, wire::HOST_DIRECTION};
    wire::Opener from_viewer{key, wire::VIEWER_DIRECTION};
    std::optional<chan::Receiver<Bytes>> window;
    sockaddr_in viewer{};
    std::future<void> loop;

    void SetUp() override {
        ASSERT_TRUE(net::set_receive_timeout(host.fd(), 50ms));
        channel::Socket socket = *net::bind_udp();
        ASSERT_TRUE(net::set_receive_timeout(socket.fd(), 5ms));
        viewer = net::socket_address({127, 0, 0, 1}, *net::local_port(socket.fd()));
        auto [frames, taken] = chan::bounded<Bytes>(receive::FRAME_QUEUE);
        window.emplace(std::move(taken));
        receive::ReceiveSetup setup{
            std::move(frames),
            "mesa",
            net::socket_address({127, 0, 0, 1}, *net::local_port(host.fd())),
            std::make_shared<Guarded<std::string>>(),
            std::make_shared<std::atomic<bool>>(true),
            key,
            0,
            std::move(socket)};
        loop = std::async(std::launch::async, [setup = std::move(setup)]() mutable {
            receive::receive_loop(std::move(setup));
        });
    }

    // The window closes; the next keyframe finds it gone and ends the loop.
    void TearDown() override {
        window.reset();
        send_frame(1'000'000, true);
        loop.get();
    }

    // A frame of one datagram whose bytes are its number.
    void send_frame(std::uint32_t frame, bool keyframe) {
        Bytes number(sizeof frame);
        std::memcpy(number.data(), &frame, sizeof frame);
        const wire::Data data{frame, 0, 1, keyframe, 0, 0, std::move(number)};
        net::send_to(host.fd(), viewer, sealer.seal(data).datagram);
    }

    void send_frames(std::uint32_t count) {
        for (std::uint32_t frame = 0; frame < count; ++frame)
            send_frame(frame, frame == 0);
    }

    // The last of the reports that come until the Data datagrams they count reach `datagrams`;
    // nothing when they do not within the deadline.
    std::optional<wire::Report> report_counting(std::uint32_t datagrams) {
        std::optional<wire::Report> last;
        std::uint32_t counted = 0;
        Bytes buffer(wire::RECEIVE_BUFFER);
        for (const auto until = std::chrono::steady_clock::now() + 10s;
             counted < datagrams && std::chrono::steady_clock::now() < until;) {
            const auto received = net::receive_from(host.fd(), buffer);
            const auto opened =
                received ? from_viewer.open(noise::ByteView(buffer).first(received->size))
                         : std::nullopt;
            if (const auto* report =
                    opened ? std::get_if<wire::Report>(&opened->packet) : nullptr) {
                counted += report->expected;
                last = *report;
            }
        }
        return counted == datagrams ? last : std::nullopt;
    }

    // The number of the next frame the window takes.
    std::optional<std::uint32_t> take() {
        const auto frame = window->recv_timeout(5s);
        std::uint32_t number = 0;
        if (!frame || frame->size() != sizeof number)
            return std::nullopt;
        std::memcpy(&number, frame->data(), sizeof number);
        return number;
    }
};

// While the window is still opening and takes no frames.
constexpr auto KEPT = static_cast<std::uint32_t>(receive::FRAME_QUEUE + receive::WINDOW_BACKLOG);

TEST_F(ReceiveLoop, AWindowThatTakesNoFramesStopsNeitherReadingNorReporting) {
    send_frames(KEPT);
    const auto report = report_counting(KEPT);
    ASSERT_TRUE(report) << "the reports account for every datagram sent";
    EXPECT_FALSE(report->want_key);
    // The window opens and takes every frame in order.
    for (std::uint32_t frame = 0; frame < KEPT; ++frame)
        ASSERT_EQ(take(), frame);
}

TEST_F(ReceiveLoop, FramesBeyondTheBacklogGiveWayToTheNextKeyframe) {
    send_frames(KEPT + 1);
    const auto report = report_counting(KEPT + 1);
    ASSERT_TRUE(report) << "the reports account for every datagram sent";
    EXPECT_TRUE(report->want_key);
    // The window opens: the queue it finds, then nothing until the new keyframe.
    for (std::uint32_t frame = 0; frame < receive::FRAME_QUEUE; ++frame)
        ASSERT_EQ(take(), frame);
    send_frame(KEPT + 2, false);
    send_frame(KEPT + 3, true);
    send_frame(KEPT + 4, false);
    EXPECT_EQ(take(), KEPT + 3);
    EXPECT_EQ(take(), KEPT + 4);
}

}  // namespace
}  // namespace kiv::stream
