// Remote desks with scripted peers: our own channel code plays the viewer against `serve` and the
// host against `open`, and the viewer window's input callback is driven event by event.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <regex>
#include <thread>

#include "channel/channel.hpp"
#include "hex.hpp"
#include "input/inject.hpp"
#include "input/memory_standin.hpp"
#include "input/platform.hpp"
#include "noise/noise.hpp"
#include "stream/desk.hpp"
#include "stream/desk_host.hpp"
#include "support/scripted_peer.hpp"
#include "support/support.hpp"

namespace kiv::test {
namespace {

using namespace std::chrono_literals;
using channel::Channel;
using channel::DeskBye;
using channel::DeskOpen;
using channel::DeskReady;
using channel::DeskTime;
using input::InputEvent;
namespace desk = stream::desk;
namespace type = view::event_type;
using ChannelRef = std::shared_ptr<Channel>;

struct Keys {
    std::string private_hex, public_hex;
};

Keys fresh_keys() {
    auto pair = noise::generate_keypair();
    EXPECT_TRUE(pair);
    return {hex::encode(pair->private_key.view()), hex::encode(pair->public_key)};
}

// Both ends of one TCP connection over ::1.
std::pair<channel::Socket, channel::Socket> ipv6_loopback() {
    channel::Socket listener(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    EXPECT_EQ(::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener.fd(), 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length);
    channel::Socket dialled(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::connect(dialled.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return {std::move(dialled),
            channel::Socket(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC))};
}

// Viewer and host ends of one loopback channel; the viewer's key is `viewer`.
std::pair<ChannelRef, ChannelRef> desk_channels(const Keys& viewer, bool over_ipv6 = false) {
    auto sockets = over_ipv6 ? ipv6_loopback() : *channel::loopback_pair();
    auto host = std::async(std::launch::async, [&] {
        return Channel::handshake(std::move(sockets.second), fresh_keys().private_hex, false);
    });
    auto near = Channel::handshake(std::move(sockets.first), viewer.private_hex, true);
    auto far = host.get();
    EXPECT_TRUE(near && far);
    return {*near, *far};
}

// A source that never has a frame: the desk protocol without an encoder.
class IdleSource : public stream::Source {
  public:
    explicit IdleSource(chan::Sender<stream::EncodedFrame> frames) : frames_(std::move(frames)) {}
    std::chrono::microseconds interval() const override { return 10ms; }
    Result<void> tick(std::uint32_t, bool) override { return {}; }
    bool can_keyframe() const override { return true; }
    std::string describe() const override { return "fonte parada"; }

  private:
    chan::Sender<stream::EncodedFrame> frames_;
};

std::atomic<bool> last_h264{false};

Result<stream::capture::Capture::Started> two_monitors(std::uint32_t monitor, std::uint32_t,
                                                       std::uint32_t, bool h264,
                                                       std::optional<stream::capture::Size>,
                                                       chan::Sender<stream::EncodedFrame> frames) {
    last_h264 = h264;
    if (monitor >= 2)
        return fail("este computador não tem o monitor 3 (tem 2)", Error("sem tela"));
    input::Rect area{std::int32_t(monitor) * 1920, 0, 1920, 1080};
    return stream::capture::Capture::Started{std::make_unique<IdleSource>(std::move(frames)), area,
                                             1920, 1080, 2};
}

input::MemoryPlatform& platform() {
    static auto* memory = new input::MemoryPlatform([] {
        input::MemoryPlatform::Settings settings;
        settings.displays = input::Displays{{{0, 0, 1920, 1080}}, 0};
        settings.now = std::nullopt;
        return settings;
    }());
    return *memory;
}

std::string key_hex(char digit = 'a', std::size_t digits = 64) {
    return std::string(digits, digit);
}

DeskOpen open_request(std::vector<std::string> codecs = {"h264", "hevc"},
                      std::string key = key_hex(), std::string os = "linux") {
    return DeskOpen{0,           std::move(key), 9, 60'000, 60, std::move(codecs), std::move(os),
                    std::nullopt};
}

class DeskHost : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        input::use_platform(platform());
        desk::use_capture_start(two_monitors);
    }

    // Runs serve on the host end of a fresh channel.
    void start(const Keys& viewer = fresh_keys(), bool over_ipv6 = false) {
        std::tie(viewer_, host_) = desk_channels(viewer, over_ipv6);
        served_ =
            std::async(std::launch::async, [host = host_] { return desk::serve(host, "Bia"); });
    }
    channel::Msg next() {
        auto message = viewer_->recv_msg();
        EXPECT_TRUE(message) << message.error().text();
        return message ? *message : channel::Msg{channel::Ping{}};
    }
    // serve's outcome ("" for success); the host end is then closed as the dispatcher does.
    std::string outcome() {
        auto done = served_.get();
        host_->shutdown();
        return done ? "" : done.error().chain();
    }
    // Nothing more came before the host end closed (no DeskReady, no DeskBye).
    void expect_closed_without_bye() {
        auto more = viewer_->recv();
        EXPECT_FALSE(more.has_value());
    }
    DeskReady ready_after(const DeskOpen& request) {
        EXPECT_TRUE(viewer_->send(request));
        auto message = next();
        EXPECT_TRUE(std::holds_alternative<DeskReady>(message)) << channel::variant(message);
        return std::holds_alternative<DeskReady>(message) ? std::get<DeskReady>(message)
                                                          : DeskReady{};
    }
    // Says DeskBye and expects "fim" and a quiet end.
    void close_desk() {
        ASSERT_TRUE(viewer_->send(DeskBye{"closed"}));
        auto bye = next();
        ASSERT_TRUE(std::holds_alternative<DeskBye>(bye)) << channel::variant(bye);
        EXPECT_EQ(std::get<DeskBye>(bye).reason, "fim");
        EXPECT_EQ(outcome(), "");
    }

    TempDir home;
    ScopedEnv home_env{"KIV_HOME", home.path().string()};
    ScopedEnv name_env{"KIV_NAME", "Mesa"};
    ScopedEnv input_env{"KIV_NO_INPUT", std::nullopt};
    LogWatch log;
    ChannelRef viewer_, host_;
    std::future<Result<void>> served_;
};

TEST_F(DeskHost, BeforeDeskOpenProbesAreAnsweredAndOtherMessagesEndTheDesk) {
    struct Case {
        std::string name;
        std::vector<channel::Msg> sent;
        std::size_t answers;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"probes then DeskBye",
         {DeskTime{7, 0}, channel::Ping{}, DeskTime{9, 0}, DeskBye{"x"}},
         2,
         ""},
        {"DeskTime with t1",
         {DeskTime{7, 0}, DeskTime{8, 5}},
         1,
         "esperava DeskOpen, veio DeskTime"},
        {"Input",
         {channel::Input{InputEvent{InputEvent::Leave{}}}},
         0,
         "esperava DeskOpen, veio Input"},
    };
    for (const auto& c : cases) {
        start();
        for (const auto& message : c.sent)
            ASSERT_TRUE(viewer_->send(message)) << c.name;
        for (std::size_t i = 0; i < c.answers; ++i) {
            auto answer = next();
            ASSERT_TRUE(std::holds_alternative<DeskTime>(answer)) << c.name;
            const auto probe = std::get<DeskTime>(answer);
            EXPECT_EQ(probe.t0, i == 0 ? 7u : 9u) << c.name;
            EXPECT_NE(probe.t1, 0u) << c.name;
        }
        EXPECT_EQ(outcome(), c.outcome) << c.name;
    }
}

TEST_F(DeskHost, RawBytesBeforeDeskOpenEndTheDesk) {
    start();
    ASSERT_TRUE(viewer_->send_raw(channel::KIND_BYTES, std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(outcome(), "esperava mensagem de controle");
}

TEST_F(DeskHost, CodecKeyAndCaptureDecisions) {
    struct Case {
        std::string name;
        DeskOpen request;
        std::string codec;  // of DeskReady; empty when the desk ends
        std::optional<std::string> bye;
        std::string outcome;
    };
    DeskOpen third_monitor = open_request();
    third_monitor.monitor = 2;
    const std::vector<Case> cases = {
        {"h264 first", open_request({"h264", "hevc"}), "h264", std::nullopt, ""},
        {"hevc first", open_request({"hevc", "h264"}), "hevc", std::nullopt, ""},
        {"upper-case key", open_request({"hevc"}, key_hex('A')), "hevc", std::nullopt, ""},
        {"no exact codec", open_request({"H264", "vp9"}), "",
         "nenhum formato de vídeo em comum (H264, vp9)", "Bia só mostra H264, vp9"},
        {"62 digits", open_request({"h264"}, key_hex('a', 62)), "", std::nullopt,
         "chave de sessão inválida"},
        {"66 digits", open_request({"h264"}, key_hex('a', 66)), "", std::nullopt,
         "chave de sessão inválida"},
        {"letter g", open_request({"h264"}, key_hex('a', 63) + "g"), "", std::nullopt,
         "chave de sessão inválida"},
        {"missing monitor", third_monitor, "",
         "este computador não tem o monitor 3 (tem 2): sem tela",
         "este computador não tem o monitor 3 (tem 2): sem tela"},
    };
    for (const auto& c : cases) {
        start();
        if (!c.codec.empty()) {
            auto ready = ready_after(c.request);
            EXPECT_EQ(ready.codec, c.codec) << c.name;
            EXPECT_EQ(last_h264.load(), c.codec == "h264") << c.name;
            EXPECT_EQ(ready.name, "Mesa · monitor 1") << c.name;
            EXPECT_EQ(ready.monitors, 2u) << c.name;
            EXPECT_EQ(ready.area, (input::Rect{0, 0, 1920, 1080})) << c.name;
            EXPECT_NE(ready.udp_port, 0) << c.name;
            close_desk();
            continue;
        }
        ASSERT_TRUE(viewer_->send(c.request)) << c.name;
        if (c.bye) {
            auto bye = next();
            ASSERT_TRUE(std::holds_alternative<DeskBye>(bye)) << c.name;
            EXPECT_EQ(std::get<DeskBye>(bye).reason, *c.bye) << c.name;
        }
        EXPECT_EQ(outcome(), c.outcome) << c.name;
        if (!c.bye)
            expect_closed_without_bye();
    }
    EXPECT_TRUE(log.seen("mesa remota: mandando o monitor 1 (1920x1080, h264) para Bia"))
        << log.all();
}

TEST_F(DeskHost, ViewerDeskByeEndsTheSenderWithinAPacingStep) {
    start();
    ready_after(open_request());
    const auto asked = std::chrono::steady_clock::now();
    close_desk();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    EXPECT_TRUE(log.seen("mesa remota com Bia encerrada: Bia encerrou a transmissão")) << log.all();
}

TEST_F(DeskHost, AViewerWithoutAnIpv4AddressIsNeverToldTheDeskIsReady) {
    start(fresh_keys(), true);
    ASSERT_TRUE(viewer_->send(open_request()));
    EXPECT_NE(outcome(), "");
    expect_closed_without_bye();
    EXPECT_FALSE(log.seen("mesa remota: mandando o monitor 1 (1920x1080, h264) para Bia"));
}

TEST_F(DeskHost, ASecondDeskOfOneViewerAndMonitorStopsTheFirst) {
    const auto viewer = fresh_keys();
    start(viewer);
    ready_after(open_request());
    auto first_viewer = viewer_;
    auto first_served = std::move(served_);
    auto first_host = host_;

    start(viewer);
    ready_after(open_request());
    auto bye = first_viewer->recv_msg();
    ASSERT_TRUE(bye);
    ASSERT_TRUE(std::holds_alternative<DeskBye>(*bye)) << channel::variant(*bye);
    EXPECT_EQ(std::get<DeskBye>(*bye).reason, "fim");
    EXPECT_TRUE(first_served.get());
    close_desk();
}

std::vector<std::pair<std::uint16_t, bool>> posted_keys() {
    std::vector<std::pair<std::uint16_t, bool>> keys;
    for (const auto& event : platform().posted())
        if (auto* key = std::get_if<input::posted::Key>(&event.kind))
            keys.emplace_back(key->code, key->down);
    return keys;
}

bool wait_for_keys(std::size_t count) {
    for (auto until = std::chrono::steady_clock::now() + 5s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms))
        if (posted_keys().size() >= count)
            return true;
    return false;
}

TEST_F(DeskHost, InputIsCountedTranslatedAndReleasedOnLeave) {
    constexpr std::uint16_t CTRL = 29, C = 46;
    constexpr std::uint8_t HID_GUI = 0xE3, HID_C = 0x06;
    platform().clear_records();
    start();
    ready_after(open_request({"h264"}, key_hex(), "macos"));
    auto send = [&](const InputEvent::Kind& kind) { (void)viewer_->send(channel::Input{{kind}}); };
    send(InputEvent::Enter{10, 10});
    send(InputEvent::Key{HID_GUI, true});  // Command+C from a Mac is Control+C here
    send(InputEvent::Key{HID_C, true});
    ASSERT_TRUE(wait_for_keys(2));
    send(InputEvent::Leave{});
    send(InputEvent::Enter{10, 10});
    send(InputEvent::Key{HID_C, true});  // Command is no longer held
    ASSERT_TRUE(wait_for_keys(5)) << posted_keys().size();
    auto keys = posted_keys();
    ASSERT_EQ(keys.size(), 5u);
    EXPECT_EQ(keys[0], std::pair(CTRL, true));
    EXPECT_EQ(keys[1], std::pair(C, true));
    EXPECT_TRUE((keys[2] == std::pair(C, false) && keys[3] == std::pair(CTRL, false)) ||
                (keys[3] == std::pair(C, false) && keys[2] == std::pair(CTRL, false)));
    EXPECT_EQ(keys[4], std::pair(C, true));

    for (int i = 7; i <= 1000; ++i)
        send(InputEvent::Move{5, 5, 0, 0});
    const std::string line = "mesa remota: {} evento(s) de mouse e teclado recebidos de Bia";
    EXPECT_TRUE(log.wait_for(fmt::format(fmt::runtime(line), 1000))) << log.all();
    EXPECT_TRUE(log.seen(fmt::format(fmt::runtime(line), 1)));
    EXPECT_TRUE(log.seen(fmt::format(fmt::runtime(line), 500)));
    EXPECT_FALSE(log.seen(fmt::format(fmt::runtime(line), 2)));
    EXPECT_FALSE(log.seen(fmt::format(fmt::runtime(line), 499)));
    close_desk();
    // The end lets go of the C still held.
    EXPECT_TRUE(wait_for_keys(6));
    EXPECT_EQ(posted_keys().back(), std::pair(C, false));
}

// A host our own channel code plays: it accepts the viewer's connection with its own key.
class ScriptedHost {
  public:
    explicit ScriptedHost(bool expected_key = true) {
        listener_ = channel::Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_.fd(), 1), 0);
        socklen_t length = sizeof address;
        ::getsockname(listener_.fd(), reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        const auto keys = fresh_keys();
        desk::OpenOptions options;
        options.target = desk::Direct{expected_key ? keys.public_hex : fresh_keys().public_hex,
                                      {channel::IpAddr{address.sin_addr}, port}};
        options.monitor = 1;
        opened_ = std::async(std::launch::async, [options] { return desk::open(options); });
        channel::Socket accepted(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        auto made = Channel::handshake(std::move(accepted), keys.private_hex, false);
        EXPECT_TRUE(made);
        channel = *made;
        if (expected_key) {
            EXPECT_TRUE(channel->hello("Mesa", channel::Role::Daemon));
        }
    }
    std::string label() const { return fmt::format("127.0.0.1:{}", port); }
    // Answers `count` probes with a clock one second ahead.
    void answer_probes(int count) {
        for (int i = 0; i < count; ++i) {
            auto probe = channel->recv_msg();
            ASSERT_TRUE(probe && std::holds_alternative<DeskTime>(*probe));
            const auto t0 = std::get<DeskTime>(*probe).t0;
            ASSERT_TRUE(channel->send(DeskTime{t0, t0 + 1'000'000}));
        }
    }
    std::string outcome() {
        auto done = opened_.get();
        return done ? "aberta" : done.error().chain();
    }

    std::uint16_t port = 0;
    ChannelRef channel;

  private:
    channel::Socket listener_;
    std::future<Result<bool>> opened_;
};

class DeskViewer : public ::testing::Test {
  protected:
    TempDir home;
    ScopedEnv home_env{"KIV_HOME", home.path().string()};
    LogWatch log;
};

TEST_F(DeskViewer, RefusalsAndWrongAnswersEndOpen) {
    struct Case {
        std::string name;
        int good_probes;
        std::optional<channel::Msg> answer;  // to the next probe; none: the 12 go well
        std::optional<channel::Msg> after_open;
        std::string outcome;  // "{}" is the label
    };
    const std::vector<Case> cases = {
        {"bye while probing", 3, DeskBye{"ocupado"}, std::nullopt, "{} recusou a mesa: ocupado"},
        {"t1 zero", 0, DeskTime{1, 0}, std::nullopt, "esperava DeskTime, veio DeskTime"},
        {"another t0", 2, DeskTime{1, 5}, std::nullopt, "esperava DeskTime, veio DeskTime"},
        {"bye after open", 12, std::nullopt, DeskBye{"sem tela"}, "{} não abriu a mesa: sem tela"},
        {"other answer", 12, std::nullopt, DeskTime{3, 4}, "esperava DeskReady, veio DeskTime"},
    };
    for (const auto& c : cases) {
        ScriptedHost host;
        host.answer_probes(c.good_probes);
        if (c.answer) {
            ASSERT_TRUE(host.channel->recv_msg()) << c.name;
            ASSERT_TRUE(host.channel->send(*c.answer)) << c.name;
        } else {
            auto request = host.channel->recv_msg();
            ASSERT_TRUE(request && std::holds_alternative<DeskOpen>(*request)) << c.name;
            const auto& open = std::get<DeskOpen>(*request);
            EXPECT_EQ(open.monitor, 1u);
            EXPECT_EQ(open.codecs, (std::vector<std::string>{"h264", "hevc"}));
            EXPECT_EQ(open.os, "linux");
            EXPECT_EQ(open.fps, 60u);
            EXPECT_EQ(open.max_kbps, 60'000u);
            EXPECT_EQ(open.key.size(), 64u);
            EXPECT_EQ(open.key.find_first_not_of("0123456789abcdef"), std::string::npos);
            EXPECT_NE(open.udp_port, 0);
            ASSERT_TRUE(host.channel->send(channel::Ping{}));
            ASSERT_TRUE(host.channel->send(*c.after_open)) << c.name;
        }
        EXPECT_EQ(host.outcome(), fmt::format(fmt::runtime(c.outcome), host.label())) << c.name;
    }
    const auto& lines = log.lines();
    // The host's clock runs 1 s ahead; a loaded machine skews the round trips by a fraction of a
    // millisecond.
    static const std::regex ahead(R"(: \+(999\.\d|1000\.\d) ms em relação a este computador)");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return std::regex_search(line, ahead); }),
              2)
        << log.all();
}

TEST_F(DeskViewer, AHostWithAnotherKeyIsRefused) {
    ScriptedHost host(false);
    EXPECT_EQ(host.outcome(),
              fmt::format("o computador em {} não é o pareado esperado", host.label()));
}

TEST(FollowParent, TheProcessEndsWithStatus1WhenStandardInputCloses) {
    const auto started = std::chrono::steady_clock::now();
    auto finished = run_forked([] {
        int ends[2];
        if (::pipe(ends) != 0 || ::dup2(ends[0], STDIN_FILENO) < 0)
            return 3;
        std::thread(desk::follow_parent).detach();
        const std::string chatter(200, 'x');  // read in pieces, ignored
        if (::write(ends[1], chatter.data(), chatter.size()) != ssize_t(chatter.size()))
            return 4;
        std::this_thread::sleep_for(100ms);
        ::close(ends[1]);
        std::this_thread::sleep_for(10s);
        return 0;
    });
    EXPECT_EQ(finished.exit_code, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(DeskAddress, IpVersionsAreWrittenAsAddressAndPort) {
    in6_addr loop6{};
    loop6.s6_addr[15] = 1;
    in_addr loop4{htonl(INADDR_LOOPBACK)};
    EXPECT_EQ(desk::address_text({channel::IpAddr{loop4}, 7}), "127.0.0.1:7");
    EXPECT_EQ(desk::address_text({channel::IpAddr{loop6}, 7}), "[::1]:7");
}

TEST(ForwardInput, WindowEventsBecomeInputMessages) {
    auto [near, far] = desk_channels(fresh_keys());
    desk::ForwardInput forward({100, 200, 1920, 1080}, near);
    using view::Answer;
    auto at = [](double x, double y, std::uint32_t t, view::SystemEvent system = {}) {
        return view::WindowInput{view::WindowEvent{view::Point{x, y}, t, system}};
    };
    auto key = [](std::uint32_t t, std::uint16_t hid, view::Modifiers mods = {}) {
        return view::WindowInput{view::WindowEvent{std::nullopt, t, view::SystemEvent{hid, mods}}};
    };
    auto wheel = [&](double x, double y) {
        view::SystemEvent system;
        system.wheel_x = x;
        system.wheel_y = y;
        return at(0, 0, type::SCROLL, system);
    };
    view::SystemEvent other3, other2;
    other3.button = 3;
    other2.button = 2;
    const InputEvent::Move origin{100, 200, 0, 0};
    struct Row {
        view::WindowInput input;
        Answer answer;
        std::vector<InputEvent::Kind> sent;
    };
    const std::vector<Row> rows = {
        {at(0, 0, type::MOVED), Answer::Pass, {}},  // not active yet
        {view::Focus{true}, Answer::Pass, {}},
        {key(type::KEY_DOWN, 0x04), Answer::Consumed, {}},  // not entered
        {key(type::KEY_DOWN, 0x1A, {false, false, true, true}), Answer::Close, {}},
        {at(0, 0, type::MOVED), Answer::Pass, {InputEvent::Enter{100, 200}}},
        {at(1, 1, type::MOVED), Answer::Pass, {InputEvent::Move{2019, 1279, 0, 0}}},
        {at(0, 0, type::LEFT_DOWN), Answer::Pass, {origin, InputEvent::Button{0, true}}},
        {at(0, 0, type::RIGHT_UP), Answer::Pass, {origin, InputEvent::Button{1, false}}},
        {at(0, 0, type::OTHER_DOWN, other3), Answer::Pass, {origin}},
        {at(0, 0, type::OTHER_DOWN, other2), Answer::Pass, {origin, InputEvent::Button{2, true}}},
        {wheel(0, 1.0 / 80), Answer::Consumed, {origin, InputEvent::Scroll{0, 1}}},
        {wheel(0, 1.0 / 80), Answer::Consumed, {origin, InputEvent::Scroll{0, 2}}},
        {wheel(0, 0), Answer::Consumed, {origin}},
        {wheel(-1, 1), Answer::Consumed, {origin, InputEvent::Scroll{-120, 120}}},
        {wheel(0, 1e12), Answer::Consumed, {origin, InputEvent::Scroll{0, INT32_MAX}}},
        {key(type::KEY_DOWN, 0x39), Answer::Consumed, {InputEvent::Key{0x39, true}}},
        {key(type::KEY_UP, 0x39), Answer::Consumed, {InputEvent::Key{0x39, false}}},
        {key(type::KEY_DOWN, 0x1A, {false, false, true, true}), Answer::Close, {}},
        {key(type::KEY_DOWN, 0x1A, {false, false, true, false}),
         Answer::Consumed,
         {InputEvent::Key{0x1A, true}}},
        {view::Focus{false}, Answer::Pass, {InputEvent::Leave{}}},
        {view::Focus{false}, Answer::Pass, {}},
        {view::Focus{true}, Answer::Pass, {}},
        {at(0, 0, type::MOVED), Answer::Pass, {InputEvent::Enter{100, 200}}},
    };
    std::vector<InputEvent::Kind> expected;
    for (const auto& row : rows) {
        EXPECT_EQ(forward(row.input), row.answer) << expected.size();
        expected.insert(expected.end(), row.sent.begin(), row.sent.end());
    }
    ASSERT_TRUE(near->send(channel::Ping{}));
    std::vector<InputEvent::Kind> received;
    for (;;) {
        auto message = far->recv_msg();
        ASSERT_TRUE(message);
        if (std::holds_alternative<channel::Ping>(*message))
            break;
        received.push_back(std::get<channel::Input>(*message).event.kind);
    }
    ASSERT_EQ(received.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(received[i], expected[i]) << i;
}

}  // namespace
}  // namespace kiv::test
