// Phone mirroring, core side, against a scripted phone on a real channel: the codec is refused
// before the missing viewer, a phone's messages reach the recording sink unchanged, a second
// session replaces the first, `stop` and `control` reach the phone, and a silent phone ends its
// session.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "chan.hpp"
#include "mirror/mirror.hpp"
#include "support/channel_pair.hpp"

namespace kiv::mirror {
namespace {

using namespace std::chrono_literals;
using channel::Bytes;
using channel::Msg;
using ChannelPtr = std::shared_ptr<channel::Channel>;

// The events the sink saw, in order.
chan::Receiver<Event>& recorded() {
    static auto* pair = [] {
        auto [tx, rx] = chan::channel<Event>();
        auto* receiver = new chan::Receiver<Event>(std::move(rx));
        EXPECT_TRUE(
            set_sink([tx = std::move(tx)](Event event) { (void)tx.send(std::move(event)); }));
        return receiver;
    }();
    return *pair;
}

struct Session {
    ChannelPtr phone;
    std::future<Result<void>> served;
};

// A session with a phone "tel" whose first message is `first`.
Session start(const Msg& first, const Timing& timing = {}, std::string_view id = "tel") {
    auto [core, phone] = test::channel_pair();
    EXPECT_TRUE(phone->send(first));
    auto served = std::async(std::launch::async, [core, id = std::string(id), timing] {
        return serve(core, id, "Tel\nefone", Rect{0, 0, 800, 600}, timing);
    });
    return {phone, std::move(served)};
}

Msg next_message(channel::Channel& phone) {
    while (true) {
        auto message = phone.recv_msg();
        EXPECT_TRUE(message) << message.error().chain();
        if (!message || !std::holds_alternative<channel::Ping>(*message))
            return message ? *message : Msg{channel::Ping{}};
    }
}

Event next_event() {
    auto event = recorded().recv_timeout(5s);
    EXPECT_TRUE(event);
    return event ? *event : Event{End{}};
}

channel::MirrorHello hello(std::string codec, std::uint32_t rotation = 0) {
    return {.width = 1080,
            .height = 2400,
            .codec = std::move(codec),
            .control = true,
            .rotation = rotation};
}

TEST(MirrorDeathTest, WithoutAViewerEveryPhoneHearsNoviewer) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto session = start(hello("h264"));
            auto result = session.served.get();
            bool refused = !result && result.error().text() ==
                                          "sem interface para mostrar a tela de Tel\\nefone";
            auto bye = next_message(*session.phone);
            bool noviewer = bye == Msg{channel::MirrorBye{"noviewer"}};
            std::exit(refused && noviewer && mirroring().empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Mirror, TheCodecIsRefusedBeforeAnythingElse) {
    recorded();
    auto session = start(hello("H264"));
    auto result = session.served.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "Tel\\nefone mandou vídeo em H264; só H.264 é aceito");
    EXPECT_EQ(next_message(*session.phone), Msg{channel::MirrorBye{"codec"}});
    EXPECT_TRUE(mirroring().empty());
}

TEST(Mirror, FirstMessageRules) {
    recorded();
    auto bye = start(channel::MirrorBye{"x"});
    EXPECT_TRUE(bye.served.get());
    auto other = start(channel::Ping{});
    auto result = other.served.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "esperava MirrorHello, veio Ping");
}

TEST(Mirror, ThePhonesMessagesReachTheSink) {
    recorded();
    auto session = start(hello("h264", 450));
    EXPECT_EQ(next_message(*session.phone), Msg{channel::MirrorReady{}});
    auto info = std::get<Info>(next_event());
    EXPECT_EQ(info, (Info{"tel", "Tel\nefone", Rect{0, 0, 800, 600}, 1080, 2400, 90, true}));
    EXPECT_EQ(mirroring(), std::vector<std::string>{"tel"});
    Bytes nine(9, 1), ten(10, 1);
    ASSERT_TRUE(session.phone->send_raw(channel::KIND_BYTES, nine));
    ASSERT_TRUE(session.phone->send_raw(channel::KIND_BYTES, ten));
    ASSERT_TRUE(session.phone->send(channel::MirrorSize{2400, 1080, false, 360}));
    EXPECT_EQ(std::get<Frame>(next_event()).bytes, ten);
    auto size = std::get<Size>(next_event());
    EXPECT_EQ(size.rotation, 0u);
    EXPECT_EQ(size.width, 2400u);
    EXPECT_FALSE(size.control);

    EXPECT_TRUE(control("tel", channel::MirrorKeyframe{}));
    EXPECT_EQ(next_message(*session.phone), Msg{channel::MirrorKeyframe{}});
    auto refused = control("tel", channel::MirrorAsk{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "mensagem que não é de controle da tela do celular");
    EXPECT_EQ(control("nobody", channel::MirrorKeyframe{}).error().text(),
              "a tela desse celular não está aberta");

    ASSERT_TRUE(session.phone->send(channel::MirrorBye{"user"}));
    EXPECT_TRUE(session.served.get());
    EXPECT_EQ(std::get<End>(next_event()), (End{"tel", "user"}));
    EXPECT_TRUE(mirroring().empty());
}

TEST(Mirror, ASecondSessionReplacesTheFirstQuietly) {
    recorded();
    auto first = start(hello("h264"));
    EXPECT_EQ(next_message(*first.phone), Msg{channel::MirrorReady{}});
    std::get<Info>(next_event());
    auto second = start(hello("h264"));
    EXPECT_EQ(next_message(*second.phone), Msg{channel::MirrorReady{}});
    EXPECT_TRUE(first.served.get());
    std::get<Info>(next_event());  // the second's; the first reported no End
    EXPECT_EQ(mirroring(), std::vector<std::string>{"tel"});
    stop("tel");
    stop("unknown");
    EXPECT_EQ(next_message(*second.phone), Msg{channel::MirrorBye{"closed"}});
    EXPECT_TRUE(second.served.get());
    EXPECT_TRUE(mirroring().empty());
    EXPECT_FALSE(recorded().recv_timeout(200ms));  // no End after stop
}

TEST(Mirror, ASilentPhoneEndsItsSessionAndPingsKeepComing) {
    recorded();
    auto session = start(hello("h264"), Timing{.silence = 600ms, .ping = 100ms}, "quiet");
    EXPECT_EQ(next_message(*session.phone), Msg{channel::MirrorReady{}});
    std::get<Info>(next_event());
    auto ping = session.phone->recv_msg();
    ASSERT_TRUE(ping);
    EXPECT_EQ(*ping, Msg{channel::Ping{}});
    EXPECT_TRUE(session.served.get());
    auto end = std::get<End>(next_event());
    EXPECT_EQ(end.id, "quiet");
    EXPECT_TRUE(end.reason.starts_with("conexão encerrada: ")) << end.reason;
}

TEST(Mirror, OnlyTheFirstSinkIsKept) {
    recorded();
    EXPECT_FALSE(set_sink([](Event) { FAIL() << "a second sink was called"; }));
    emit(End{"x", "y"});
    EXPECT_EQ(std::get<End>(next_event()), (End{"x", "y"}));
}

}  // namespace
}  // namespace kiv::mirror
