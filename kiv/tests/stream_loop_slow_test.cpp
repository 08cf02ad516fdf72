// The sender and receiver loops over real UDP sockets on loopback, in threads of this process,
// with the scripted source.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include "events.hpp"
#include "net/addr.hpp"
#include "net/udp.hpp"
#include "stream/receive.hpp"
#include "stream/send.hpp"
#include "support/stream_sim.hpp"
#include "support/support.hpp"

namespace kiv::stream {
namespace {

using namespace std::chrono_literals;
using test::ScriptedSource;

sockaddr_in loopback_of(const channel::Socket& socket) {
    return net::socket_address({127, 0, 0, 1}, *net::local_port(socket.fd()));
}

// One desk stream: the host's transmit and the viewer's receive loop, each on its own thread,
// and a consumer that checks every frame the viewer window would get.
struct Stream {
    noise::SecretKey key{Bytes(32, 9)};
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<test::ScriptLog> script = std::make_shared<test::ScriptLog>();
    std::shared_ptr<Guarded<std::string>> statistics = std::make_shared<Guarded<std::string>>();
    chan::Receiver<events::Event> bus = events::subscribe();
    std::future<Result<std::string>> host;
    std::future<void> viewer;
    std::chrono::steady_clock::time_point viewer_ended;
    std::optional<chan::Receiver<Bytes>> frames;
    sockaddr_in host_address{};
    sockaddr_in viewer_address{};
    std::vector<test::ScriptedHeader> received;
    bool all_intact = true;

    Stream() {
        auto host_socket = std::make_shared<channel::Socket>(*net::bind_udp());
        channel::Socket viewer_socket = *net::bind_udp();
        EXPECT_TRUE(net::set_receive_timeout(host_socket->fd(), 100ms));
        EXPECT_TRUE(net::set_receive_timeout(viewer_socket.fd(), 5ms));
        host_address = loopback_of(*host_socket);
        viewer_address = loopback_of(viewer_socket);

        auto [frame_tx, frame_rx] = chan::bounded<Bytes>(receive::FRAME_QUEUE);
        frames.emplace(std::move(frame_rx));
        receive::ReceiveSetup receiving{std::move(frame_tx),
                                        "mesa",
                                        host_address,
                                        statistics,
                                        std::make_shared<std::atomic<bool>>(true),
                                        key,
                                        0,
                                        std::move(viewer_socket)};
        viewer = std::async(std::launch::async, [this, setup = std::move(receiving)]() mutable {
            receive::receive_loop(std::move(setup));
            viewer_ended = std::chrono::steady_clock::now();
        });

        auto [encoded_tx, encoded_rx] = chan::channel<EncodedFrame>();
        send::TransmitSetup sending{
            std::make_unique<ScriptedSource>(std::move(encoded_tx), test::ScriptOptions{}, script,
                                             [] { return wall_us(); }),
            std::move(encoded_rx),
            host_socket,
            viewer_address,
            key,
            rate::Bounds{8000, 60000, 20000},
            stop,
            "mesa"};
        host = std::async(std::launch::async, [setup = std::move(sending)]() mutable {
            return send::transmit(std::move(setup));
        });
    }

    // Takes the viewer's frames for a while.
    void watch(std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until)
            take_frame();
    }

    // Takes frames until more than `count` came; a slow machine (sanitizers, load) takes longer.
    void watch_beyond(std::size_t count) {
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while (received.size() <= count && std::chrono::steady_clock::now() < limit)
            take_frame();
    }

    // Takes the next frame the viewer window would get, if one comes within 10 ms.
    void take_frame() {
        auto frame = frames->recv_timeout(10ms);
        if (!frame)
            return;
        const auto header = test::read_scripted_frame(*frame);
        all_intact = all_intact && header.has_value();
        if (header)
            received.push_back(*header);
    }

    std::vector<std::string> lines_matching(const std::regex& pattern) {
        while (auto event = bus.try_recv())
            if (auto* log = std::get_if<events::Log>(&*event))
                logged.push_back(log->text);
        std::vector<std::string> lines;
        for (const auto& line : logged)
            if (std::regex_search(line, pattern))
                lines.push_back(line);
        return lines;
    }
    std::vector<std::string> logged;
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// Sends correctly sealed packets of one direction from another port until `done`.
std::future<void> stranger(const noise::SecretKey& key, std::uint8_t direction, sockaddr_in to,
                           wire::Packet packet, const std::future<void>& done_signal) {
    return std::async(std::launch::async, [&key, direction, to, packet, &done_signal] {
        channel::Socket socket = *net::bind_udp();
        wire::Sealer sealer(key, direction);
        // Counters far ahead of the real sender's, as a forger would pick them.
        for (int i = 0; i < 200'000; ++i)
            sealer.seal(wire::Hello{});
        while (done_signal.wait_for(20ms) != std::future_status::ready) {
            for (int i = 0; i < 5; ++i) {
                auto sealed = sealer.seal(packet);
                net::send_to(socket.fd(), to, sealed.datagram);
            }
        }
    });
}

const std::regex HOST_LINE(
    R"(^ *\d+s  enviando +\d+\.\d Mbps \(alvo +\d+\.\d\)  perda +\d+\.\d%  sem recuperar +\d+\.\d%  )"
    R"(fila +\d+ ms  reenvios +(\d+)  quadros-chave (\d+)$)");
const std::regex VIEWER_LINE(
    R"(^mesa \| \d+\.\d Mbps \| \d+ quadros/s \| perda \d+\.\d% \| atraso \d+ ms$)");

void expect_in_order(const Stream& stream) {
    EXPECT_TRUE(stream.all_intact);
    ASSERT_FALSE(stream.received.empty());
    EXPECT_TRUE(stream.received.front().key) << "keyframe first";
    for (std::size_t i = 1; i < stream.received.size(); ++i)
        ASSERT_GT(stream.received[i].n, stream.received[i - 1].n);
}

TEST(StreamLoop, FramesArriveIntactThenTheStopFlagEndsBothSides) {
    Stream stream;
    std::promise<void> done;
    const std::future<void> done_signal = done.get_future();
    // Authentic-looking keyframes from the wrong port must never reach the viewer window.
    auto forger = stranger(stream.key, wire::HOST_DIRECTION, stream.viewer_address,
                           wire::Data{1u << 30, 0, 1, true, 0, 0, Bytes{1, 2, 3}}, done_signal);
    stream.watch(2500ms);
    stream.watch_beyond(100);
    done.set_value();
    forger.get();
    stream.stop->store(true);
    const auto stopped = std::chrono::steady_clock::now();
    const auto ended = stream.host.get();
    const auto host_ran = std::chrono::steady_clock::now() - stream.started;
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended, "mesa encerrou a transmissão");
    expect_in_order(stream);
    EXPECT_GT(stream.received.size(), 100u);
    EXPECT_EQ(stream.received.front().n, 0u);

    stream.viewer.get();
    const auto viewer_after = stream.viewer_ended - stopped;
    EXPECT_GE(viewer_after, 4s) << "the viewer waits 4 s after the last Data";
    EXPECT_LT(viewer_after, 5500ms);

    // One line a second while it ran.
    const auto host_lines = stream.lines_matching(HOST_LINE);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(host_ran).count();
    EXPECT_GE(host_lines.size(), 2u);
    EXPECT_LE(host_lines.size(), static_cast<std::size_t>(seconds) + 1);
    EXPECT_GE(stream.lines_matching(VIEWER_LINE).size(), 2u);
    EXPECT_TRUE(std::regex_search(stream.statistics->get(), VIEWER_LINE));
}

// Twice the host's keyframe hold-off at the scripted 60 frames a second: a keyframe demand that
// stays set after it was met makes a keyframe at least every 31 frames, so no such run of frames
// without one ever reaches the viewer.
constexpr std::size_t SETTLED_FRAMES = 60;

// Whether the viewer got SETTLED_FRAMES consecutive frames after its first keyframe, none a
// keyframe.
bool settled(const std::vector<test::ScriptedHeader>& received) {
    std::size_t run = 0;
    for (std::size_t i = 1; i < received.size() && run < SETTLED_FRAMES; ++i)
        run = received[i].key || received[i].n != received[i - 1].n + 1 ? 0 : run + 1;
    return run >= SETTLED_FRAMES;
}

TEST(StreamLoop, SimulatedLossIsRepairedAndTheFirstKeyframeReplacedOnce) {
    test::ScopedEnv loss("KIV_SIM_LOSS", "0.05");
    Stream stream;
    // On a starved machine a repair can take longer than the viewer waits for a frame, or the
    // replacement longer than the host's hold-off, and the viewer rightly asks again: more
    // keyframes then, but each demand ends once met, so the stream still settles.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    stream.watch(2200ms);
    while (!settled(stream.received) && std::chrono::steady_clock::now() < give_up)
        stream.watch(500ms);
    stream.stop->store(true);
    ASSERT_TRUE(stream.host.get());
    expect_in_order(stream);
    EXPECT_GT(stream.received.front().n, 0u) << "frame 0 lost its first datagram for good";
    EXPECT_TRUE(settled(stream.received)) << "keyframes kept coming after the viewer had one";

    std::uint64_t resends = 0;
    std::uint32_t keyframes = 0;
    std::smatch fields;
    for (const auto& line : stream.lines_matching(HOST_LINE)) {
        ASSERT_TRUE(std::regex_search(line, fields, HOST_LINE));
        resends += std::stoul(fields[1]);
        keyframes = static_cast<std::uint32_t>(std::stoul(fields[2]));
    }
    EXPECT_GT(resends, 0u);
    EXPECT_GE(keyframes, 2u) << "the first keyframe was replaced";
    stream.viewer.get();
}

TEST(StreamLoop, AViewerThatStopsMakesTheHostEndAfterFiveSeconds) {
    Stream stream;
    stream.watch(1s);
    stream.frames.reset();  // the viewer window closes; the receive loop ends
    stream.viewer.get();
    // Reports from another port would keep the host alive if they counted.
    std::promise<void> done;
    const std::future<void> done_signal = done.get_future();
    auto forger = stranger(stream.key, wire::VIEWER_DIRECTION, stream.host_address,
                           wire::Report{100, 0, 0, 0, true, 0}, done_signal);
    if (stream.host.wait_for(8s) != std::future_status::ready)
        stream.stop->store(true);  // fails below rather than hanging
    const auto ended = stream.host.get();
    done.set_value();
    forger.get();
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended, "mesa parou de responder");
    const auto host_after = std::chrono::steady_clock::now() - stream.viewer_ended;
    EXPECT_GE(host_after, 4900ms);
    EXPECT_LT(host_after, 6s);
    EXPECT_TRUE(stream.stop->load());
    expect_in_order(stream);
}

}  // namespace
}  // namespace kiv::stream
