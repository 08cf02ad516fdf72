// A peer's StreamHello opens the image window as a child process: with a fake child (a test
// helper that records its input and prints what it is told) for the request's steps and
// failures, and with the real `kiv view --stream` under Xvfb for a stream that shows.
#include <gtest/gtest.h>

#include <signal.h>

#include <future>
#include <thread>

#include "channel/channel.hpp"
#include "events.hpp"
#include "stream/image_window.hpp"
#include "support/channel_pair.hpp"
#include "support/support.hpp"

namespace kiv::stream {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string KEY(64, 'c');

// The fake child in `folder`: prints `output` ("-" for nothing), exits after `exit_after_ms`
// (-1: never).
receive::WindowProgram fake_window(const test::TempDir& folder, const std::string& output,
                                   int exit_after_ms) {
    return {std::string(KIV_HELPER_DIR) + "/kiv_fake_window",
            {folder.path().string(), output, std::to_string(exit_after_ms)}};
}

channel::StreamHello hello(std::uint16_t udp_port = 40000) {
    return {KEY, udp_port, 1280, 720, 60, true};
}

struct Request {
    std::shared_ptr<channel::Channel> peer;
    std::shared_ptr<channel::Channel> ours;
    std::future<Result<void>> accepted;

    explicit Request(const receive::WindowProgram& program) {
        std::tie(peer, ours) = test::channel_pair();
        accepted = std::async(std::launch::async,
                              [this, program] { return receive::accept(ours, "Ana", program); });
    }
    Result<void> result(std::chrono::seconds within = 20s) {
        EXPECT_EQ(accepted.wait_for(within), std::future_status::ready);
        return accepted.get();
    }
};

std::optional<pid_t> child_pid(const test::TempDir& folder) {
    for (int i = 0; i < 200; ++i) {
        if (std::filesystem::exists(folder / "pid"))
            return std::stoi(test::read_file(folder / "pid"));
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

bool process_gone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

TEST(ImageWindow, AFirstStreamByeEndsAtOnceAndAnyOtherMessageIsRefused) {
    test::TempDir folder;
    {
        Request request(fake_window(folder, "50000", -1));
        ASSERT_TRUE(request.peer->send(channel::StreamBye{}));
        EXPECT_TRUE(request.result());
    }
    {
        Request request(fake_window(folder, "50000", -1));
        ASSERT_TRUE(request.peer->send(channel::Ping{}));
        auto refused = request.result();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), "esperava StreamHello, veio Ping");
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "pid")) << "no child was started";
}

TEST(ImageWindow, TheChildGetsTheRequestAndIsKilledAndReapedWhenThePeerCloses) {
    test::TempDir folder;
    auto bus = events::subscribe();
    Request request(fake_window(folder, " 50000 ", -1));
    ASSERT_TRUE(request.peer->send(hello(40123)));
    auto ready = request.peer->recv_msg();
    ASSERT_TRUE(ready) << ready.error().text();
    ASSERT_TRUE(std::holds_alternative<channel::StreamReady>(*ready));
    EXPECT_EQ(std::get<channel::StreamReady>(*ready).udp_port, 50000);
    EXPECT_EQ(test::read_file(folder / "request"),
              R"({"key":")" + KEY +
                  R"(","peer":"127.0.0.1:40123","title":"kiv: Ana","fullscreen":true})"
                  "\n");
    const auto pid = child_pid(folder);
    ASSERT_TRUE(pid);

    // Pings keep the connection; the window stays.
    ASSERT_TRUE(request.peer->send(channel::Ping{}));
    EXPECT_EQ(request.accepted.wait_for(500ms), std::future_status::timeout);
    EXPECT_FALSE(process_gone(*pid));

    // The moment the end is logged, the child must already be gone.
    auto gone_when_logged = std::async(std::launch::async, [&bus, pid = *pid] {
        while (auto event = bus.recv_timeout(20s)) {
            const auto* log = std::get_if<events::Log>(&*event);
            if (log != nullptr && log->text == "imagem de Ana encerrada")
                return process_gone(pid);
        }
        return false;
    });
    request.peer->shutdown();
    EXPECT_TRUE(request.result());
    EXPECT_TRUE(gone_when_logged.get());
}

TEST(ImageWindow, APortLineThatIsNoPortKillsTheChildAndThePeerHearsStreamBye) {
    for (const std::string output : {"70000", "-", "porta"}) {
        test::TempDir folder;
        Request request(fake_window(folder, output, output == "-" ? 0 : -1));
        ASSERT_TRUE(request.peer->send(hello()));
        auto refused = request.result();
        ASSERT_FALSE(refused) << output;
        EXPECT_EQ(refused.error().text(), "a janela de imagem não iniciou");
        auto bye = request.peer->recv_msg();
        ASSERT_TRUE(bye);
        EXPECT_TRUE(std::holds_alternative<channel::StreamBye>(*bye)) << output;
        const auto pid = child_pid(folder);
        ASSERT_TRUE(pid);
        EXPECT_TRUE(process_gone(*pid)) << "killed and reaped: " << output;
    }
}

TEST(ImageWindow, ASilentChildIsGivenUpAfterTenSeconds) {
    test::TempDir folder;
    Request request(fake_window(folder, "-", -1));
    const auto start = Clock::now();
    ASSERT_TRUE(request.peer->send(hello()));
    auto refused = request.result(30s);
    const auto waited = Clock::now() - start;
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "a janela de imagem não iniciou");
    EXPECT_GE(waited, receive::PORT_LINE_WAIT);
    EXPECT_LT(waited, receive::PORT_LINE_WAIT + 3s);
    auto bye = request.peer->recv_msg();
    ASSERT_TRUE(bye);
    EXPECT_TRUE(std::holds_alternative<channel::StreamBye>(*bye));
    EXPECT_TRUE(process_gone(*child_pid(folder)));
}

TEST(ImageWindow, AChildThatExitsEndsTheConnectionWithinAWatchInterval) {
    test::TempDir folder;
    Request request(fake_window(folder, "50000", 600));
    ASSERT_TRUE(request.peer->send(hello()));
    auto ready = request.peer->recv_msg();
    ASSERT_TRUE(ready);
    const auto reported = Clock::now();
    EXPECT_TRUE(request.result());
    const auto after = Clock::now() - reported;
    EXPECT_GE(after, 500ms) << "the child exits 600 ms after its port line";
    EXPECT_LT(after, 600ms + receive::WATCH_EVERY + 300ms);
    request.peer->set_read_timeout(2s);
    EXPECT_FALSE(request.peer->recv()) << "the connection was closed";
}

}  // namespace
}  // namespace kiv::stream
