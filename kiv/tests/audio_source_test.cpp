// The source side over real loopback channels and UDP with the headless sound system: a
// scripted listener asks for sound, pings, and checks what comes back.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "audio/activity.hpp"
#include "audio/clock.hpp"
#include "audio/headless.hpp"
#include "audio/send.hpp"
#include "audio/service.hpp"
#include "audio/wire.hpp"
#include "channel/channel.hpp"
#include "hex.hpp"
#include "net/udp.hpp"
#include "noise/noise.hpp"
#include "support/loopback.hpp"
#include "support/support.hpp"

namespace {

using namespace std::chrono_literals;
namespace audio = kiv::audio;
namespace ch = kiv::channel;
using kiv::test::ScopedEnv;
using kiv::test::TempDir;

using kiv::test::loopback_channels;

struct SourceFixture : ::testing::Test {
    TempDir home;
    ScopedEnv env{"KIV_HOME", home.path().string()};
    std::shared_ptr<audio::headless::Platform> sound =
        std::make_shared<audio::headless::Platform>();

    void SetUp() override {
        audio::use_platform(sound);
        audio::Limits quick;
        quick.silence = 1500ms;
        audio::set_limits(quick);
    }
    void TearDown() override { audio::set_limits({}); }
};

// A listener: its channel end, its UDP socket and the session key.
struct Listener {
    audio::ChannelRef channel;
    kiv::channel::Socket udp;
    kiv::noise::SecretKey key;
    sockaddr_in source{};
    audio::wire::Sealer sealer;
    audio::wire::Opener opener;
    audio::wire::Opener replies;

    explicit Listener(audio::ChannelRef end)
        : channel(std::move(end)),
          udp(*kiv::net::bind_udp()),
          key(*kiv::noise::random_key()),
          sealer(key, audio::wire::LISTENER),
          opener(key, audio::wire::SOURCE_SOUND),
          replies(key, audio::wire::SOURCE_REPLIES) {
        (void)kiv::net::set_receive_timeout(udp.fd(), 200ms);
    }

    ch::AudioListen listen(bool mute = false) const {
        return {kiv::hex::encode(key.view()), *kiv::net::local_port(udp.fd()), mute};
    }

    ch::Msg ask() {
        EXPECT_TRUE(channel->send(listen()));
        auto answer = channel->recv_msg();
        EXPECT_TRUE(answer) << answer.error().text();
        if (const auto* start = std::get_if<ch::AudioStart>(&*answer)) {
            source.sin_family = AF_INET;
            source.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            source.sin_port = htons(start->udp_port);
        }
        return *answer;
    }

    void ping() {
        auto datagram = audio::wire::seal(sealer, audio::wire::Ping{audio::mono_us()});
        ::sendto(udp.fd(), datagram.data(), datagram.size(), 0,
                 reinterpret_cast<const sockaddr*>(&source), sizeof source);
    }

    // Frames and Pongs received, pinging every 200 ms, until there are `frames` and `pongs` of
    // them or `timeout` has passed.
    std::pair<int, int> receive(int frames_wanted, int pongs_wanted,
                                std::chrono::milliseconds timeout) {
        int frames = 0, pongs = 0;
        auto last_ping = std::chrono::steady_clock::now() - 1s;
        for (auto until = std::chrono::steady_clock::now() + timeout;
             (frames < frames_wanted || pongs < pongs_wanted) &&
             std::chrono::steady_clock::now() < until;) {
            if (std::chrono::steady_clock::now() - last_ping > 200ms) {
                ping();
                last_ping = std::chrono::steady_clock::now();
            }
            std::uint8_t buffer[2048];
            auto got = ::recv(udp.fd(), buffer, sizeof buffer, 0);
            if (got <= 0)
                continue;
            kiv::noise::ByteView bytes{buffer, static_cast<std::size_t>(got)};
            if (audio::wire::open(opener, bytes))
                ++frames;
            else if (audio::wire::open(replies, bytes))
                ++pongs;
        }
        return {frames, pongs};
    }
};

TEST_F(SourceFixture, StreamsToAListenerUntilItLeaves) {
    auto [near, far] = loopback_channels();
    auto served =
        std::async(std::launch::async, [far = far] { return audio::accept(far, "id-ana", "Ana"); });
    Listener listener(near);
    auto answer = listener.ask();
    ASSERT_TRUE(std::holds_alternative<ch::AudioStart>(answer)) << ch::msg_debug(answer);
    EXPECT_EQ(std::get<ch::AudioStart>(answer), ch::audio_start(ntohs(listener.source.sin_port)));
    // A second of sound (100 frames) with room for a loaded machine.
    auto [frames, pongs] = listener.receive(100, 3, 10s);
    EXPECT_GE(frames, 100);
    EXPECT_GE(pongs, 3);
    EXPECT_EQ(audio::activity().sending, "Ana");
    listener.channel->shutdown();
    ASSERT_EQ(served.wait_for(3s), std::future_status::ready);
    EXPECT_TRUE(served.get());
    EXPECT_EQ(audio::activity().sending, std::nullopt);
    EXPECT_EQ(sound->captures, 0);
}

// Pongs that come back for the datagram sent `times` from `from`: read until `expected` have come
// (a busy machine may take seconds), then 300 ms more, so one too many is counted too. Every
// datagram waiting is read each time: the listener's socket also gets 100 sound frames a second.
int pongs_after(Listener& listener, int from, const std::vector<std::uint8_t>& datagram, int times,
                int expected) {
    for (int i = 0; i < times; ++i)
        ::sendto(from, datagram.data(), datagram.size(), 0,
                 reinterpret_cast<const sockaddr*>(&listener.source), sizeof listener.source);
    int pongs = 0;
    auto until = std::chrono::steady_clock::now() + (expected > 0 ? 10s : 300ms);
    while (std::chrono::steady_clock::now() < until) {
        std::uint8_t buffer[2048];
        while (true) {
            auto got = ::recv(from, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got <= 0)
                break;
            if (audio::wire::open(listener.replies, {buffer, static_cast<std::size_t>(got)}) &&
                ++pongs == expected)
                until = std::chrono::steady_clock::now() + 300ms;
        }
        std::this_thread::sleep_for(5ms);
    }
    return pongs;
}

TEST_F(SourceFixture, ForeignAndReplayedPingsAreNotAnswered) {
    auto [near, far] = loopback_channels();
    auto served =
        std::async(std::launch::async, [far = far] { return audio::accept(far, "id-ana", "Ana"); });
    Listener listener(near);
    ASSERT_TRUE(std::holds_alternative<ch::AudioStart>(listener.ask()));
    auto ping = audio::wire::seal(listener.sealer, audio::wire::Ping{audio::mono_us()});
    auto other = *kiv::net::bind_udp();
    EXPECT_EQ(pongs_after(listener, other.fd(), ping, 1, 0), 0) << "from another port";
    EXPECT_EQ(pongs_after(listener, listener.udp.fd(), ping, 3, 1), 1) << "sent three times";
    listener.channel->shutdown();
    EXPECT_TRUE(served.get());
}

TEST_F(SourceFixture, AListenerThatStopsPingingIsLeft) {
    auto [near, far] = loopback_channels();
    auto served =
        std::async(std::launch::async, [far = far] { return audio::accept(far, "id-ana", "Ana"); });
    Listener listener(near);
    ASSERT_TRUE(std::holds_alternative<ch::AudioStart>(listener.ask()));
    ASSERT_EQ(served.wait_for(4s), std::future_status::ready);
    auto result = served.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "quem toca parou de responder");
}

TEST_F(SourceFixture, RefusalsAndBadRequests) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::function<ch::Msg(const Listener&)> first;
        std::optional<std::string> bye;    // the AudioBye reason, when one comes
        std::optional<std::string> error;  // accept's error
    };
    const std::vector<Case> cases{
        {"a key that is not 32 bytes", [] {},
         [](const Listener& l) {
             auto message = l.listen();
             message.key.pop_back();
             return ch::Msg(message);
         },
         std::nullopt, "chave de sessão inválida"},
        {"this computer listens itself",
         [] {
             ASSERT_TRUE(audio::save_settings({true, false, 1.0f, 5}));
         },
         [](const Listener& l) { return ch::Msg(l.listen()); },
         "ele também está com o som ligado (tocando o som dos outros); desligue em um dos dois",
         std::nullopt},
        {"the capture fails", [this] { sound->capture_error = "sem som aqui"; },
         [](const Listener& l) { return ch::Msg(l.listen()); }, "sem som aqui", std::nullopt},
        {"another message first", [] {}, [](const Listener&) { return ch::Msg(ch::AudioCall{}); },
         std::nullopt, "esperava AudioListen, veio AudioCall"},
        {"a call-back nobody asked for", [] {},
         [](const Listener&) { return ch::Msg(ch::AudioCallback{}); }, std::nullopt,
         "ligação de volta que ninguém pediu"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(audio::save_settings({}));
        sound->capture_error.reset();
        c.prepare();
        auto [near, far] = loopback_channels();
        auto served = std::async(std::launch::async,
                                 [far = far] { return audio::accept(far, "id-ana", "Ana"); });
        Listener listener(near);
        ASSERT_TRUE(listener.channel->send(c.first(listener)));
        near->set_read_timeout(3s);
        auto reply = near->recv_msg();
        if (c.bye) {
            ASSERT_TRUE(reply);
            ASSERT_TRUE(std::holds_alternative<ch::AudioBye>(*reply)) << ch::msg_debug(*reply);
            EXPECT_EQ(std::get<ch::AudioBye>(*reply).reason, *c.bye);
        }
        auto result = served.get();
        if (c.error) {
            EXPECT_FALSE(reply) << "no reply expected";
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().text(), *c.error);
        } else {
            EXPECT_TRUE(result);
        }
    }
}

TEST_F(SourceFixture, ANewSessionOfTheSameListenerEndsTheOlderOne) {
    auto [first_near, first_far] = loopback_channels();
    auto first = std::async(std::launch::async,
                            [far = first_far] { return audio::accept(far, "id-ana", "Ana"); });
    Listener one(first_near);
    ASSERT_TRUE(std::holds_alternative<ch::AudioStart>(one.ask()));
    auto [second_near, second_far] = loopback_channels();
    auto second = std::async(std::launch::async,
                             [far = second_far] { return audio::accept(far, "id-ana", "Ana"); });
    Listener two(second_near);
    ASSERT_TRUE(std::holds_alternative<ch::AudioStart>(two.ask()));
    ASSERT_EQ(first.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(first.get());
    EXPECT_EQ(audio::activity().sending, "Ana");
    two.channel->shutdown();
    EXPECT_TRUE(second.get());
}

TEST_F(SourceFixture, ListeningIsYieldedOnlyToALaterComputer) {
    struct Case {
        bool listening;
        std::uint64_t own, theirs;
        bool still_listening;
    };
    const Case cases[] = {{true, 100, 100, true},
                          {true, 100, 200, false},
                          {true, 200, 100, true},
                          {false, 100, 200, false}};
    for (const auto& c : cases) {
        ASSERT_TRUE(audio::save_settings({c.listening, false, 1.0f, c.own}));
        audio::yield_to("Bia", c.theirs);
        EXPECT_EQ(audio::load_settings().listen, c.still_listening) << c.own << " " << c.theirs;
    }
}

}  // namespace
