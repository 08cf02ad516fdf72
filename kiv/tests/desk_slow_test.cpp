// One remote desk end to end over loopback: `serve` with the synthetic screen through the real
// encoder and sender, `open` with the real receiver and the window without a display.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <future>
#include <regex>
#include <thread>

#include "channel/channel.hpp"
#include "hex.hpp"
#include "input/inject.hpp"
#include "input/memory_standin.hpp"
#include "input/platform.hpp"
#include "input/x11/platform.hpp"
#include "noise/noise.hpp"
#include "stream/desk.hpp"
#include "stream/desk_host.hpp"
#include "stream/encoder.hpp"
#include "stream/synthetic.hpp"
#include "support/loopback.hpp"
#include "support/scripted_peer.hpp"
#include "support/support.hpp"
#include "support/xvfb.hpp"

#include <X11/Xlib.h>

namespace kiv::test {
namespace {

using namespace std::chrono_literals;
namespace desk = stream::desk;
using stream::capture::Capture;

constexpr std::uint32_t WIDTH = 640, HEIGHT = 360;

Result<Capture::Started> synthetic_screen(std::uint32_t, std::uint32_t fps, std::uint32_t kbps,
                                          bool h264, std::optional<stream::capture::Size>,
                                          chan::Sender<stream::EncodedFrame> frames) {
    auto encoder = stream::capture::Encoder::open_software({WIDTH, HEIGHT, fps, kbps, h264});
    if (!encoder)
        return fail(std::move(encoder.error()));
    Capture::Setup setup{fps, kbps, h264, {WIDTH, HEIGHT}, "tela sintética"};
    auto capture = Capture::run(std::make_unique<stream::capture::SyntheticScreen>(WIDTH, HEIGHT),
                                std::move(*encoder), std::move(setup), std::move(frames));
    return Capture::Started{std::move(capture), {0, 0, WIDTH, HEIGHT}, WIDTH, HEIGHT, 1};
}

std::uint64_t frames_shown(const std::vector<std::string>& lines) {
    static const std::regex closed("mesa fechada: (\\d+) quadros mostrados, .*");
    for (const auto& line : lines)
        if (std::smatch m; std::regex_match(line, m, closed))
            return std::stoull(m[1].str());
    return 0;
}

TEST(DeskEndToEnd, TheViewerShowsTheHostsScreenUntilTheHostGoes) {
    TempDir home;
    ScopedEnv home_env("KIV_HOME", home.path().string());
    ScopedEnv name_env("KIV_NAME", "Mesa");
    ScopedEnv display_env("DISPLAY", std::nullopt);
    input::use_platform(*new input::MemoryPlatform());
    desk::use_capture_start(synthetic_screen);
    LogWatch log;

    auto keys = noise::generate_keypair();
    ASSERT_TRUE(keys);
    auto listening = listen_on_loopback();
    std::shared_ptr<channel::Channel> host;
    auto served = std::async(std::launch::async, [&]() -> Result<void> {
        channel::Socket accepted(::accept4(listening.socket.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        auto made = channel::Channel::handshake(std::move(accepted),
                                                hex::encode(keys->private_key.view()), false);
        if (!made)
            return fail(std::move(made.error()));
        host = *made;
        if (auto greeting = host->hello("Mesa", channel::Role::Daemon); !greeting)
            return fail(std::move(greeting.error()));
        return desk::serve(host, "Bia");
    });
    desk::OpenOptions options;
    options.target = desk::Direct{
        hex::encode(keys->public_key),
        {channel::IpAddr{listening.address.sin_addr}, ntohs(listening.address.sin_port)}};
    options.fps = 30;
    options.max_kbps = 4000;
    auto opened = std::async(std::launch::async, [&] { return desk::open(options); });

    ASSERT_TRUE(log.wait_for("mesa remota: mandando o monitor 1 (640x360, h264) para Bia"))
        << log.all();
    ASSERT_TRUE(
        log.wait_for("mesa Mesa · monitor 1: 640x360 em h264, monitor em 0,0 (640x360); "
                     "1 monitor(es) lá"))
        << log.all();
    std::this_thread::sleep_for(2s);
    host->shutdown();  // the host goes away; the viewer's video stops

    ASSERT_EQ(opened.wait_for(15s), std::future_status::ready);
    auto result = opened.get();
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_TRUE(*result) << "the user did not close it";
    EXPECT_TRUE(served.get());
    EXPECT_GT(frames_shown(log.lines()), 10u) << log.all();
}

std::optional<std::pair<int, int>> pointer(Display* display) {
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask))
        return std::nullopt;
    return std::pair(x, y);
}

// The host on a real X server: the monitor chosen among the RandR ones, captured, and the
// viewer's pointer injected through XTest.
TEST(DeskOnX11, TheHostCapturesTheAskedMonitorAndMovesThePointer) {
    if (!have_xvfb())
        GTEST_SKIP() << "Xvfb não está instalado";
    Xvfb server(1600, 600);
    server.set_monitors({{0, 0, 800, 600}, {800, 0, 800, 600}});
    ScopedEnv display_env("DISPLAY", server.display());
    ScopedEnv input_env("KIV_NO_INPUT", std::nullopt);
    TempDir home;
    ScopedEnv home_env("KIV_HOME", home.path().string());
    input::use_platform(*new input::x11::X11Platform(server.display()));
    desk::use_capture_start(Capture::start);
    LogWatch log;

    channel::DeskOpen request{2,       std::string(64, '0'), 9, 8000, 30, {"h264"},
                              "linux", std::nullopt};
    {
        auto [viewer, host] = loopback_channels();
        auto served = std::async(std::launch::async, [host] { return desk::serve(host, "Bia"); });
        ASSERT_TRUE(viewer->send(request));
        auto bye = viewer->recv_msg();
        ASSERT_TRUE(bye && std::holds_alternative<channel::DeskBye>(*bye));
        EXPECT_EQ(std::get<channel::DeskBye>(*bye).reason,
                  "este computador não tem o monitor 3 (tem 2)");
        EXPECT_FALSE(served.get());
    }

    request.monitor = 1;
    auto [viewer, host] = loopback_channels();
    auto served = std::async(std::launch::async, [host] { return desk::serve(host, "Bia"); });
    ASSERT_TRUE(viewer->send(request));
    auto ready = viewer->recv_msg();
    ASSERT_TRUE(ready && std::holds_alternative<channel::DeskReady>(*ready))
        << (ready ? channel::variant(*ready) : ready.error().text());
    const auto& opened = std::get<channel::DeskReady>(*ready);
    EXPECT_EQ(opened.area, (input::Rect{800, 0, 800, 600}));
    EXPECT_EQ(opened.monitors, 2u);
    EXPECT_EQ(opened.codec, "h264");

    (void)viewer->send(channel::Input{{input::InputEvent::Enter{1000, 300}}});
    auto watcher = server.connect();
    bool arrived = false;
    for (auto until = std::chrono::steady_clock::now() + 5s;
         !arrived && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms))
        arrived = pointer(watcher.get()) == std::pair(1000, 300);
    EXPECT_TRUE(arrived);
    EXPECT_TRUE(log.wait_for("mesa remota: 1 evento(s) de mouse e teclado recebidos de Bia"));

    ASSERT_TRUE(viewer->send(channel::DeskBye{"closed"}));
    auto bye = viewer->recv_msg();
    ASSERT_TRUE(bye && std::holds_alternative<channel::DeskBye>(*bye));
    EXPECT_EQ(std::get<channel::DeskBye>(*bye).reason, "fim");
    EXPECT_TRUE(served.get());
}

}  // namespace
}  // namespace kiv::test
