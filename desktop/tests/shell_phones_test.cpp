// Phone mirror windows over the recording host: the fit of a window to a phone's picture, the
// handler of the core's mirror events, and a real mirror session in this process whose phone end
// (a peer channel on loopback) sees the keyframe request, the touch and the stop.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "channel/channel.hpp"
#include "guarded.hpp"
#include "shell/commands.hpp"
#include "shell/headless_host.hpp"
#include "shell/mirror_sink.hpp"
#include "shell/phones.hpp"
#include "shell/shared.hpp"
#include "support/channel_pair.hpp"
#include "support/headless_shell.hpp"
#include "support/support.hpp"

namespace tessaloom {
namespace {

using namespace std::chrono_literals;
using kiv::mirror::Info;

const Monitor RETINA{{0, 0, 2880, 1800}, {0, 50, 2880, 1750}, 2.0, true};

Info phone(std::string id, std::uint32_t w, std::uint32_t h, std::uint32_t rotation,
           std::optional<kiv::Rect> target = kiv::Rect{0, 0, 1440, 900}) {
    return {std::move(id), "Tel", target, w, h, rotation, true};
}

TEST(PhoneGeometry, FitsThePictureBelowTheBar) {
    const Monitor side{{2880, 0, 1920, 1080}, {2880, 0, 1920, 1040}, 1.0, false};
    struct Case {
        std::vector<Monitor> monitors;
        std::optional<Monitor> current;
        Info info;
        std::optional<PhoneGeometry> fit;
    };
    const Case cases[] = {
        {{RETINA}, {}, phone("a", 1080, 2400, 0), PhoneGeometry{{1114, 155}, {652, 1540}, 2}},
        {{RETINA}, {}, phone("a", 1080, 2400, 90), PhoneGeometry{{144, 296}, {2592, 1258}, 2}},
        {{RETINA}, {}, phone("a", 1080, 2400, 270), PhoneGeometry{{144, 296}, {2592, 1258}, 2}},
        // A square picture is upright: bound by the height.
        {{side}, {}, phone("a", 1000, 1000, 0), PhoneGeometry{{3406, 63}, {869, 915}, 1}},
        // The monitor nearest the chosen rectangle wins.
        {{RETINA, side},
         {},
         phone("a", 1080, 2400, 0, kiv::Rect{1440, 0, 1920, 1080}),
         PhoneGeometry{{3645, 63}, {391, 915}, 1}},
        // No rectangle: the window's own monitor; none known: nothing changes.
        {{RETINA},
         side,
         phone("a", 1080, 2400, 0, std::nullopt),
         PhoneGeometry{{3645, 63}, {391, 915}, 1}},
        {{}, {}, phone("a", 1080, 2400, 0), std::nullopt},
        // Sizes of 0 count as 1.
        {{side}, {}, phone("a", 0, 0, 0), PhoneGeometry{{3406, 63}, {869, 915}, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(phone_geometry(c.monitors, c.current, c.info), c.fit) << c.info.rotation;
}

// The core's mirror sink is attached once for the whole process and outlives the test that
// attached it: its handler reaches the context of the test that lent one, while that test runs.
kiv::Guarded<Context*>& sink_context() {
    static kiv::Guarded<Context*> context{nullptr};
    return context;
}

void attach_lent_sink() {
    attach_mirror_sink([](kiv::mirror::Event e) {
        sink_context().with([&e](Context* lent) {
            if (lent)
                sync_phone_windows(*lent, std::move(e));
        });
    });
}

class ShellPhones : public ::testing::Test, public test::HeadlessShell {
  protected:
    ShellPhones() { host.screens = {RETINA}; }
    ~ShellPhones() override {
        sink_context().with([](Context*& lent) { lent = nullptr; });
    }

    void event(kiv::mirror::Event e) { sync_phone_windows(context, std::move(e)); }
    std::string call(const std::string& command, const std::string& args,
                     const std::string& window = "celular-tel") {
        auto answer = dispatch_and_wait(context, command, args, window);
        return answer ? *answer : "error: " + answer.error().text();
    }
    std::string connect(const std::string& id, int channel) {
        return call("celular_conectar",
                    fmt::format(R"({{"id":"{}","canal":{{"__tl_canal":{}}}}})", id, channel));
    }
    std::size_t count(const std::string& prefix) {
        auto calls = host.calls();
        return std::count_if(calls.begin(), calls.end(),
                             [&](const std::string& c) { return c.starts_with(prefix); });
    }
};

const std::vector<std::uint8_t> FRAME{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 1, 0x65};
const std::vector<std::uint8_t> DELTA{0, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 1, 0x41};

// The phone end of a real mirror session in this process: a loopback peer channel that the
// mirroring core serves, once the core has welcomed the phone. The shell's sink is reserved, so
// the session's events wait until a handler is attached.
struct Handset {
    std::shared_ptr<kiv::channel::Channel> end;
    std::future<kiv::Result<void>> served;

    // The next message from the core other than a ping.
    kiv::Result<kiv::channel::Msg> next() const {
        while (true) {
            auto msg = end->recv_msg();
            if (!msg || !std::holds_alternative<kiv::channel::Ping>(*msg))
                return msg;
        }
    }
};

Handset welcomed_phone(const std::string& id) {
    reserve_mirror_sink();
    auto [core, handset] = kiv::test::channel_pair();
    EXPECT_TRUE(handset->send(kiv::channel::MirrorHello{
        .width = 1080, .height = 2400, .codec = "h264", .control = true, .rotation = 0}));
    Handset phone{handset, std::async(std::launch::async, [core = core, id] {
                      return kiv::mirror::serve(core, id, "Fone", kiv::Rect{0, 0, 1440, 900});
                  })};
    EXPECT_EQ(*phone.next(), kiv::channel::Msg{kiv::channel::MirrorReady{}});
    return phone;
}

TEST_F(ShellPhones, OpenedMakesTheFittedWindowAndFramesWaitForTheChannel) {
    event(phone("tel", 1080, 2400, 0));
    auto window = host.window("celular-tel");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->wanted.address, "celular.html#tel");
    EXPECT_EQ(window->wanted.title, "Tel · Tessaloom");
    EXPECT_EQ(window->wanted.minimum, (Size{220, 260}));
    EXPECT_FALSE(window->wanted.decorated);
    EXPECT_TRUE(window->visible);
    EXPECT_EQ(window->position, (Point{1114, 155}));
    EXPECT_EQ(window->inner, (Size{326, 770}));

    event(kiv::mirror::Frame{"tel", FRAME});
    EXPECT_EQ(connect("tel", 1),
              R"({"phone_id":"tel","name":"Tel","width":1080,"height":2400,"control":true,)"
              R"("rotation":0,"monitor":{"x":0,"y":0,"w":1440,"h":900}})");
    event(kiv::mirror::Frame{"tel", FRAME});
    EXPECT_EQ(host.channel_messages(1), std::vector<std::vector<std::uint8_t>>{FRAME});

    // A second page channel takes the frames over.
    EXPECT_TRUE(connect("tel", 2).starts_with(R"({"phone_id":"tel")"));
    event(kiv::mirror::Frame{"tel", FRAME});
    EXPECT_EQ(host.channel_messages(1).size(), 1u);
    EXPECT_EQ(host.channel_messages(2), std::vector<std::vector<std::uint8_t>>{FRAME});
    EXPECT_EQ(connect("outro", 3), "null");
}

TEST_F(ShellPhones, ResizeRefitsOnlyWhenTheOrientationTurns) {
    event(phone("tel", 1080, 2400, 0));
    host.clear_calls();
    event(kiv::mirror::Size{phone("tel", 1000, 2400, 0)});
    EXPECT_EQ(count("emit celular-tel celular-info"), 1u);
    EXPECT_EQ(count("set_inner_size"), 0u);
    event(kiv::mirror::Size{phone("tel", 1080, 2400, 90)});
    EXPECT_EQ(count("emit celular-tel celular-info"), 2u);
    EXPECT_EQ(host.window("celular-tel")->position, (Point{144, 296}));
}

TEST_F(ShellPhones, EndKeepsTheWindowAndDropsTheChannel) {
    event(phone("tel", 1080, 2400, 0));
    connect("tel", 1);
    event(kiv::mirror::End{"tel", "user"});
    EXPECT_EQ(count(R"(emit celular-tel celular-fim "user")"), 1u);
    EXPECT_TRUE(host.window("celular-tel"));
    event(kiv::mirror::Frame{"tel", FRAME});
    EXPECT_TRUE(host.channel_messages(1).empty());
}

// Identifiers sharing their first 16 characters share a window; closing it stops the phone
// that opened it last, not the first.
TEST_F(ShellPhones, CloseStopsThePhoneThatOwnsTheWindowNow) {
    std::string first = "0123456789abcdef-um", second = "0123456789abcdef-dois";
    event(phone(first, 1080, 2400, 0));
    event(phone(second, 1080, 2400, 0));
    host.send_window_event("celular-0123456789abcdef", WindowEvent::CloseRequested);
    host.run_pending();
    EXPECT_FALSE(host.window("celular-0123456789abcdef"));
    EXPECT_EQ(connect(second, 1), "null");
    EXPECT_NE(connect(first, 2), "null");
    EXPECT_EQ(count("emit celular-0123456789abcdef celular-fim"), 0u);
}

// A real session: the phone end of a loopback peer channel served by the mirroring core. The
// phone connects while the shell is still starting (its sink reserved, the handler not yet
// attached) and is welcomed; its window opens once the handler is attached.
TEST_F(ShellPhones, ASessionReachesTheWindowAndBack) {
    sink_context().with([this](Context*& lent) { lent = &context; });
    auto phone = welcomed_phone("fone");
    auto next = [&phone] { return phone.next(); };
    auto& handset = phone.end;
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(host.window("celular-fone"));
    attach_lent_sink();
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!host.window("celular-fone") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(host.window("celular-fone"));
    connect("fone", 7);
    EXPECT_EQ(*next(), kiv::channel::Msg{kiv::channel::MirrorKeyframe{}});
    EXPECT_EQ(
        call("celular_controle",
             R"({"id":"fone","mensagem":{"t":"MirrorTouch","action":"down","x":0.5,"y":0.25}})"),
        "null");
    auto touch = next();
    ASSERT_TRUE(touch);
    EXPECT_TRUE(std::holds_alternative<kiv::channel::MirrorTouch>(*touch));
    ASSERT_TRUE(handset->send_raw(kiv::channel::KIND_BYTES, FRAME));
    deadline = std::chrono::steady_clock::now() + 10s;
    while (host.channel_messages(7).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(host.channel_messages(7), std::vector<std::vector<std::uint8_t>>{FRAME});

    EXPECT_EQ(call("celular_fechar", R"({"id":"fone"})"), "null");
    EXPECT_EQ(*next(), kiv::channel::Msg{kiv::channel::MirrorBye{"closed"}});
    EXPECT_TRUE(phone.served.get());
    EXPECT_FALSE(host.window("celular-fone"));
    EXPECT_EQ(count("emit celular-fone celular-fim"), 0u);
}

// A page that falls behind has at most three frames waiting, whatever the phone sends: the
// frames up to the next keyframe are dropped, and the phone is asked for one as the page falls
// behind. A phone that answers each request with a keyframe, while the page stays behind and asks
// for keyframes too, is asked at most once per 400 ms by the two together.
TEST_F(ShellPhones, APageThatFallsBehindHoldsAFewFramesAndGetsAKeyframe) {
    sink_context().with([this](Context*& lent) { lent = &context; });
    auto phone = welcomed_phone("fone");
    attach_lent_sink();
    std::atomic<int> asked{0};
    std::atomic<bool> answering{false};
    auto told = std::async(std::launch::async, [&phone, &asked, &answering] {
        for (auto msg = phone.next(); msg; msg = phone.next()) {
            if (std::holds_alternative<kiv::channel::MirrorBye>(*msg))
                return true;
            if (!std::holds_alternative<kiv::channel::MirrorKeyframe>(*msg))
                return false;
            ++asked;
            if (answering)
                (void)phone.end->send_raw(kiv::channel::KIND_BYTES, FRAME);
        }
        return false;
    });
    event(Info{"fone", "Fone", kiv::Rect{0, 0, 1440, 900}, 1080, 2400, 0, true});
    const auto started = std::chrono::steady_clock::now();
    connect("fone", 7);
    host.set_pages_taking(false);
    for (int i = 0; i < 200; ++i)
        event(kiv::mirror::Frame{"fone", DELTA});
    event(kiv::mirror::Frame{"fone", FRAME});
    for (int i = 0; i < 20; ++i)
        event(kiv::mirror::Frame{"fone", DELTA});
    EXPECT_EQ(host.channel_messages(7).size(), 3u);

    host.set_pages_taking(true);
    for (const auto& bytes : {DELTA, FRAME, DELTA})
        event(kiv::mirror::Frame{"fone", bytes});
    EXPECT_EQ(host.channel_messages(7),
              (std::vector<std::vector<std::uint8_t>>{DELTA, DELTA, DELTA, FRAME, DELTA}));

    host.set_pages_taking(false);
    answering = true;
    for (int i = 0; i < 4; ++i)
        event(kiv::mirror::Frame{"fone", DELTA});
    for (auto until = std::chrono::steady_clock::now() + 1500ms;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(50ms))
        EXPECT_EQ(call("celular_controle", R"({"id":"fone","mensagem":{"t":"MirrorKeyframe"}})",
                       "celular-fone"),
                  "null");
    EXPECT_EQ(call("celular_fechar", R"({"id":"fone"})", "celular-fone"), "null");
    EXPECT_TRUE(told.get());
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const int requests = asked;
    EXPECT_GE(requests, 2);
    EXPECT_LE(requests, 1 + elapsed / 400ms)
        << requests << " pedidos em " << elapsed / 1ms << " ms";
    EXPECT_TRUE(phone.served.get());
}

}  // namespace
}  // namespace tessaloom
