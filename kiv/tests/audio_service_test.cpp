// The listening service with fake hooks, loopback channels, a scripted source built from the
// real send loop and feedback thread, and the headless sound system. The service runs once per
// process, so one test walks it through its states in order.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "audio/activity.hpp"
#include "audio/headless.hpp"
#include "audio/output.hpp"
#include "audio/send.hpp"
#include "audio/service.hpp"
#include "channel/audio_rules.hpp"
#include "guarded.hpp"
#include "hex.hpp"
#include "home.hpp"
#include "net/udp.hpp"
#include "support/loopback.hpp"
#include "support/scripted_peer.hpp"
#include "support/support.hpp"
#include "thread.hpp"

namespace {

using namespace std::chrono_literals;
namespace audio = kiv::audio;
namespace ch = kiv::channel;

enum class Mode { Stream, Refuse, Unreachable };

// What the fake daemon does when the service asks for a peer.
struct Scene {
    kiv::Guarded<Mode> mode{Mode::Stream};
    kiv::Guarded<std::vector<std::uint64_t>> takes;
    std::shared_ptr<audio::headless::Platform> sound;
};

// The source's side of one session, built from the real send loop and feedback thread.
void serve_as_source(const audio::ChannelRef& channel, Scene& scene) {
    auto first = channel->recv_msg();
    if (!first || !std::holds_alternative<ch::AudioListen>(*first))
        return;
    // A connection made just before the scene turned unreachable still refuses: it must not
    // start a session the rest of the test does not expect.
    if (scene.mode.get() != Mode::Stream) {
        (void)channel->send(ch::AudioBye{"não"});
        return;
    }
    const auto& listen = std::get<ch::AudioListen>(*first);
    auto udp = kiv::net::bind_udp();
    (void)kiv::net::set_receive_timeout(udp->fd(), 200ms);
    audio::Flow flow;
    flow.socket = udp->fd();
    flow.destination.sin_family = AF_INET;
    flow.destination.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    flow.destination.sin_port = htons(listen.udp_port);
    kiv::hex::decode_into(listen.key, {flow.key.data(), flow.key.size()});
    flow.stop = std::make_shared<std::atomic<bool>>(false);
    flow.last_ping_us = std::make_shared<std::atomic<std::uint64_t>>(audio::mono_us());
    auto [chunks, captured] = kiv::chan::bounded<audio::Chunk>(audio::CHUNK_QUEUE);
    auto capture = scene.sound->start_capture(false, std::move(chunks));
    (void)channel->send(ch::audio_start(*kiv::net::local_port(udp->fd())));
    std::thread replies([flow] { audio::feedback(flow); });
    std::thread watcher([channel, stop = flow.stop] { audio::watch_control(channel, stop); });
    (void)audio::send_loop(captured, flow, capture->rate);
    *flow.stop = true;
    capture->stream.reset();
    replies.join();
    channel->shutdown();
    watcher.join();
}

audio::Hooks hooks_for(Scene& scene) {
    audio::Hooks hooks;
    hooks.peers = [] {
        return std::vector<std::pair<std::string, std::string>>{{"id-ana", "Ana"}};
    };
    hooks.connect = [&scene](const std::string&) -> kiv::Result<audio::ChannelRef> {
        if (scene.mode.get() == Mode::Unreachable)
            return kiv::fail("não consegui conectar");
        auto [near, far] = kiv::test::loopback_channels();
        (void)kiv::spawn([far = far, &scene] { serve_as_source(far, scene); });
        return near;
    };
    hooks.call = [](const std::string&) -> kiv::Result<void> { return {}; };
    hooks.take = [&scene](const std::string&, std::uint64_t since) -> kiv::Result<void> {
        scene.takes.with([&](std::vector<std::uint64_t>& list) { list.push_back(since); });
        return {};
    };
    return hooks;
}

float loudest(const audio::headless::Played& played) {
    auto samples = played.samples.get();
    float peak = 0;
    for (float s : samples)
        peak = std::max(peak, std::abs(s));
    return peak;
}

TEST(AudioService, FollowsTheSettingsAndKeepsASessionPerPeer) {
    kiv::test::TempDir home;
    kiv::test::ScopedEnv env("KIV_HOME", home.path().string());
    Scene scene;
    scene.sound = std::make_shared<audio::headless::Platform>();
    audio::use_platform(scene.sound);
    audio::Limits quick;
    quick.settings_check = 100ms;
    quick.retry_after_done = 100ms;
    quick.retry_after_failure = 300ms;
    quick.call_back_wait = 300ms;
    audio::set_limits(quick);
    kiv::test::LogWatch log;
    audio::start(hooks_for(scene));

    // Listening off: nothing happens.
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(scene.takes.get().empty());

    // On: AudioTake with the new since, and the peer's sound plays here.
    auto on = audio::adjust({true, std::nullopt, std::nullopt});
    ASSERT_TRUE(on);
    ASSERT_TRUE(log.wait_for("som ligado: tocando aqui o som dos pareados conectados", 2s));
    const std::string playing =
        "som: tocando o som de Ana em \"Saída de teste (null)\" (48000 Hz, 2 canais)";
    ASSERT_TRUE(log.wait_for(playing, 3s)) << log.all();
    EXPECT_EQ(scene.takes.get(), std::vector<std::uint64_t>{on->since});
    std::this_thread::sleep_for(700ms);
    auto outputs = scene.sound->played.get();
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_GT(loudest(*outputs[0]), 0.2f) << "the tone plays";
    EXPECT_EQ(audio::activity().playing, "Ana");

    // Volume alone: the live volume follows, the session stays.
    ASSERT_TRUE(audio::adjust({std::nullopt, std::nullopt, 0.5}));
    EXPECT_EQ(audio::VOLUME.load(), 500u);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(log.seen("som de Ana encerrado"));

    // The server ran out of sound for the output: the session logs it.
    outputs[0]->buffered(20'000, true);
    EXPECT_TRUE(
        log.wait_for("som de Ana: a saída esvaziou 1 vez(es), buffer da saída agora 20 ms", 2s))
        << log.all();

    // The output fails: the session ends, and a new one starts after the retry time.
    outputs[0]->fail("sumiu");
    ASSERT_TRUE(log.wait_for("som: a saída falhou (sumiu)", 2s));
    ASSERT_TRUE(
        log.wait_for("som interrompido: a saída de som \"Saída de teste (null)\" falhou", 2s))
        << log.all();
    EXPECT_TRUE(log.wait_for("som de Ana encerrado", 1s));
    for (auto until = std::chrono::steady_clock::now() + 3s;
         log.count(playing) < 2 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(log.count(playing), 2u);

    // A mute change restarts the session silently.
    ASSERT_TRUE(audio::adjust({std::nullopt, true, std::nullopt}));
    for (auto until = std::chrono::steady_clock::now() + 3s;
         log.count(playing) < 3 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(log.count(playing), 3u);
    EXPECT_EQ(log.count("som interrompido: a saída de som \"Saída de teste (null)\" falhou"), 1u);

    // Removing audio.json switches listening off and ends the session.
    std::filesystem::remove(kiv::identity::home() / "audio.json");
    EXPECT_TRUE(log.wait_for("som desligado", 2s));
    EXPECT_TRUE(log.wait_for("som de Ana encerrado", 2s));

    // A refusal repeated at every retry is logged once.
    scene.mode.set(Mode::Refuse);
    ASSERT_TRUE(audio::adjust({true, false, std::nullopt}));
    ASSERT_TRUE(log.wait_for("som: Ana não mandou o som: não", 2s));
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(log.count("som: Ana não mandou o som: não"), 1u);

    // Neither dialling nor the call-back reaches the peer.
    scene.mode.set(Mode::Unreachable);
    EXPECT_TRUE(log.wait_for(
        "som interrompido: não consegui conectar; o outro lado não ligou de volta", 5s))
        << log.all();

    // Quiet before the process ends: the service thread outlives the test.
    ASSERT_TRUE(audio::adjust({false, std::nullopt, std::nullopt}));
    EXPECT_TRUE(log.wait_for("som desligado", 2s));
    std::this_thread::sleep_for(500ms);
}

}  // namespace
