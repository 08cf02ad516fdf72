// Forwarded sound between two whole daemons on test hosts, each with its own private PulseAudio
// server: a tone played into the source's sink is recorded from the listener's sink monitor.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

#include "support/paired.hpp"
#include "support/pulse.hpp"
#include "support/tone.hpp"

namespace {

using namespace std::chrono_literals;
using kiv::test::Child;
using kiv::test::NetHosts;
using kiv::test::PairedDevice;
using kiv::test::PulseServer;

constexpr double TONE_HZ = 1000;

std::string tone_bytes(double rate, double seconds, float amplitude) {
    const auto frames = static_cast<std::size_t>(rate * seconds);
    std::vector<float> samples;
    for (std::size_t i = 0; i < frames; ++i) {
        const auto value = static_cast<float>(
            amplitude * std::sin(2 * std::numbers::pi * TONE_HZ * static_cast<double>(i) / rate));
        samples.push_back(value);
        samples.push_back(value);
    }
    return {reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float)};
}

// Plays a long tone into `sink` of `server` until destroyed.
struct TonePlayer {
    kiv::test::TempDir dir;
    std::unique_ptr<Child> player;
};
std::unique_ptr<TonePlayer> play_tone(const PulseServer& server, const std::string& sink,
                                      double rate) {
    auto tone = std::make_unique<TonePlayer>();
    const auto file = tone->dir / "tone.raw";
    kiv::test::write_file(file, tone_bytes(rate, 30, 0.5f));
    tone->player = std::make_unique<Child>(
        std::vector<std::string>{"pacat", "--playback", "--raw", "-d", sink, "--format=float32le",
                                 "--rate=" + std::to_string(static_cast<int>(rate)), "--channels=2",
                                 file.string()},
        server.env());
    return tone;
}

// Mono float samples recorded from the monitor of `sink` for `seconds`.
std::vector<float> record(const PulseServer& server, const std::string& sink, int seconds) {
    auto recorded =
        server.tool({"timeout", std::to_string(seconds), "parec", "--raw", "-d", sink + ".monitor",
                     "--format=float32le", "--rate=48000", "--channels=1", "--latency-msec=20"},
                    std::chrono::seconds(seconds + 10));
    std::vector<float> samples(recorded.out.size() / sizeof(float));
    std::memcpy(samples.data(), recorded.out.data(), samples.size() * sizeof(float));
    return samples;
}

// The tone's clarity in the median of four quarters of a recording, so that one glitch of a
// loaded machine does not decide.
double clarity(const std::vector<float>& samples) {
    const std::size_t quarter = samples.size() / 4;
    std::vector<double> parts;
    for (std::size_t i = 0; i < 4; ++i)
        parts.push_back(kiv::test::tone_clarity(
            std::span<const float>(samples.data() + i * quarter, quarter), 1, 48'000, TONE_HZ));
    std::sort(parts.begin(), parts.end());
    return parts[2];
}

double rms(const std::vector<float>& samples) {
    double sum = 0;
    for (float s : samples)
        sum += static_cast<double>(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// The level of a steady tone: the median over 10 ms windows, so a few gaps that a loaded machine
// leaves in the playout do not count as a change of volume.
double steady_level(const std::vector<float>& samples) {
    constexpr std::size_t WINDOW = 480;
    std::vector<double> levels;
    for (std::size_t at = 0; at + WINDOW <= samples.size(); at += WINDOW)
        levels.push_back(rms({samples.begin() + static_cast<std::ptrdiff_t>(at),
                              samples.begin() + static_cast<std::ptrdiff_t>(at + WINDOW)}));
    if (levels.empty())
        return 0;
    std::nth_element(levels.begin(),
                     levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2), levels.end());
    return levels[levels.size() / 2];
}

struct Scene {
    NetHosts hosts{2};
    PulseServer ana_sound;
    PulseServer bia_sound;
    PairedDevice ana{"Ana", "maquina-ana"};
    PairedDevice bia{"Bia", "maquina-bia"};
    std::unique_ptr<Child> ana_run;
    std::unique_ptr<Child> bia_run;

    Scene(std::vector<kiv::test::NullSink> ana_sinks, std::vector<kiv::test::NullSink> bia_sinks,
          kiv::test::Env bia_extra = {})
        : ana_sound(std::move(ana_sinks)), bia_sound(std::move(bia_sinks)) {
        ana.trust(bia);
        bia.trust(ana);
        if (!hosts.ready() || !ana_sound.ready() || !bia_sound.ready())
            return;
        ana_run = ana.run(hosts, 1, ana_sound.env());
        auto bia_env = bia_sound.env();
        bia_env.insert(bia_extra.begin(), bia_extra.end());
        bia_run = bia.run(hosts, 2, bia_env);
    }

    bool connected() const {
        return ana_run->wait_for("conectado a Bia\n", 30s) &&
               bia_run->wait_for("conectado a Ana\n", 30s);
    }
    kiv::test::Finished bia_audio(std::vector<std::string> args) const {
        args.insert(args.begin(), "audio");
        return bia.command(args, bia_sound.env());
    }
    kiv::test::Finished ana_audio(std::vector<std::string> args) const {
        args.insert(args.begin(), "audio");
        return ana.command(args, ana_sound.env());
    }
    // Listening switched on at Bia, and both sides streaming.
    void listen() const {
        auto on = bia_audio({"on"});
        ASSERT_EQ(on.exit_code, 0) << on.err;
        ASSERT_TRUE(bia_run->wait_for("som: tocando o som de Ana em", 20s))
            << bia_run->output() << ana_run->output();
        ASSERT_TRUE(ana_run->wait_for("som: mandando o som deste computador para Bia", 10s))
            << ana_run->output();
    }
};

#define REQUIRE_SCENE(scene)                                              \
    KIV_REQUIRE_NET_HOSTS((scene).hosts);                                 \
    ASSERT_TRUE((scene).ana_sound.ready()) << (scene).ana_sound.output(); \
    ASSERT_TRUE((scene).bia_sound.ready()) << (scene).bia_sound.output(); \
    ASSERT_TRUE((scene).connected()) << (scene).ana_run->output() << (scene).bia_run->output()

TEST(AudioLive, ToneOfTheSourceIsHeardAtTheListenerAtTheChosenVolume) {
    Scene scene({{"tl_out"}}, {{"tl_out"}});
    REQUIRE_SCENE(scene);
    scene.listen();
    auto tone = play_tone(scene.ana_sound, "tl_out", 48'000);
    std::this_thread::sleep_for(1s);

    auto full = record(scene.bia_sound, "tl_out", 2);
    ASSERT_GT(full.size(), 48'000u);
    EXPECT_GT(clarity(full), 20.0);
    const double full_level = steady_level(full);
    EXPECT_NEAR(full_level, 0.5 / std::sqrt(2.0), 0.1);

    auto listed = scene.bia_audio({});
    EXPECT_NE(listed.out.find("\"tocando\": \"Ana\""), std::string::npos) << listed.out;
    listed = scene.ana_audio({});
    EXPECT_NE(listed.out.find("\"mandando\": \"Bia\""), std::string::npos) << listed.out;

    auto quieter = scene.bia_audio({"volume", "0.5"});
    ASSERT_EQ(quieter.exit_code, 0) << quieter.err;
    EXPECT_NE(quieter.out.find("\"volume\": 0.5"), std::string::npos) << quieter.out;
    std::this_thread::sleep_for(500ms);
    auto half = record(scene.bia_sound, "tl_out", 2);
    const double gain_db = 20 * std::log10(steady_level(half) / full_level);
    EXPECT_NEAR(gain_db, -12.0, 1.5) << scene.bia_run->output() << scene.ana_run->output();

    auto stopped = std::chrono::steady_clock::now();
    ASSERT_EQ(scene.bia_audio({"off"}).exit_code, 0);
    EXPECT_TRUE(scene.bia_run->wait_for("som de Ana encerrado\n", 5s)) << scene.bia_run->output();
    EXPECT_TRUE(scene.ana_run->wait_for("som: envio para Bia encerrado\n", 5s))
        << scene.ana_run->output();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 3s);
    EXPECT_TRUE(scene.bia_run->wait_for("som desligado\n", 1s));
}

// Variants of the devices on either side: the tone still comes through.
TEST(AudioLive, DeviceVariantsStillCarryTheTone) {
    struct Case {
        const char* what;
        std::vector<kiv::test::NullSink> ana;
        std::vector<kiv::test::NullSink> bia;
        kiv::test::Env bia_env;
        std::string heard_on;
        double ana_rate;
    };
    const std::vector<Case> cases{
        {"source sink at 44,100 Hz", {{"tl_out", 44'100}}, {{"tl_out"}}, {}, "tl_out", 44'100},
        {"listener sink in 16 bits",
         {{"tl_out"}},
         {{"tl_out", 48'000, "s16le"}},
         {},
         "tl_out",
         48'000},
        {"KIV_AUDIO_OUTPUT names the second sink in capitals",
         {{"tl_out"}},
         {{"tl_out"}, {"tl_two"}},
         {{"KIV_AUDIO_OUTPUT", "TL_TWO"}},
         "tl_two",
         48'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene(c.ana, c.bia, c.bia_env);
        REQUIRE_SCENE(scene);
        scene.listen();
        auto tone = play_tone(scene.ana_sound, "tl_out", c.ana_rate);
        std::this_thread::sleep_for(1s);
        auto heard = record(scene.bia_sound, c.heard_on, 2);
        EXPECT_GT(clarity(heard), 20.0);
    }
}

TEST(AudioLive, MuteSilencesTheSourceButNotTheListener) {
    Scene scene({{"tl_out"}}, {{"tl_out"}});
    REQUIRE_SCENE(scene);
    auto sink_names = [&] {
        return scene.ana_sound.tool({"pactl", "list", "sinks"}).out.find("kiv_mute_") ==
               std::string::npos;
    };
    ASSERT_TRUE(sink_names());
    auto tone = play_tone(scene.ana_sound, "tl_out", 48'000);
    std::this_thread::sleep_for(500ms);
    ASSERT_GT(rms(record(scene.ana_sound, "tl_out", 2)), 0.1) << "the tone plays on the sink";
    ASSERT_EQ(scene.bia_audio({"mute", "on"}).exit_code, 0);
    scene.listen();
    ASSERT_TRUE(scene.ana_run->wait_for("(alto-falantes daqui em silêncio)", 5s));
    std::this_thread::sleep_for(1s);
    EXPECT_GT(clarity(record(scene.bia_sound, "tl_out", 2)), 20.0);
    EXPECT_LT(rms(record(scene.ana_sound, "tl_out", 2)), 0.001);

    ASSERT_EQ(scene.bia_audio({"off"}).exit_code, 0);
    ASSERT_TRUE(scene.ana_run->wait_for("som: envio para Bia encerrado\n", 5s));
    EXPECT_EQ(scene.ana_sound.tool({"pactl", "get-default-sink"}).out, "tl_out\n");
    EXPECT_TRUE(sink_names()) << "the mute sink is gone";
    std::this_thread::sleep_for(1s);
    EXPECT_GT(rms(record(scene.ana_sound, "tl_out", 2)), 0.1)
        << "the tone is back on the sink\n"
        << scene.ana_sound.tool({"pactl", "list", "short", "sink-inputs"}).out
        << tone->player->output();
}

TEST(AudioLive, AListenerWhoseSinkDisappearsStartsAgain) {
    Scene scene({{"tl_out"}}, {{"tl_out"}, {"tl_two"}}, {{"KIV_AUDIO_OUTPUT", "tl_two"}});
    REQUIRE_SCENE(scene);
    scene.listen();
    auto modules = scene.bia_sound.tool({"pactl", "list", "short", "modules"}).out;
    auto line = modules.find("sink_name=tl_two");
    ASSERT_NE(line, std::string::npos);
    auto start = modules.rfind('\n', line);
    auto index = modules.substr(start == std::string::npos ? 0 : start + 1);
    index = index.substr(0, index.find('\t'));
    ASSERT_EQ(scene.bia_sound.tool({"pactl", "unload-module", index}).exit_code, 0);
    EXPECT_TRUE(scene.bia_run->wait_for("som: a saída falhou (", 5s)) << scene.bia_run->output();
    EXPECT_TRUE(scene.bia_run->wait_for("a saída de som \"Null Output (tl_two)\" falhou", 5s))
        << scene.bia_run->output();
    EXPECT_TRUE(scene.bia_run->wait_for("nenhuma saída de som com \"tl_two\" no nome", 10s))
        << scene.bia_run->output();
}

}  // namespace
