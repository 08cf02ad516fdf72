// Forwarded sound between two whole daemons on test hosts, each with its own private PulseAudio
// server: a tone played into the source's sink is recorded from the listener's sink monitor.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <vector>

#include "support/live_device.hpp"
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
constexpr unsigned RECORD_RATE = 48'000;

// An endless sine of amplitude 0.5 played into `sink` by the server itself (module-sine), so a
// loaded machine cannot starve the player. It is a stream of its own, like any program's.
bool play_tone(const PulseServer& server, const std::string& sink, double hertz = TONE_HZ) {
    return server
               .tool({"pactl", "load-module", "module-sine", "sink=" + sink,
                      fmt::format("frequency={}", hertz)})
               .exit_code == 0;
}

// `seconds` of mono samples from the monitor of `sink`, however long a loaded machine takes to
// deliver them.
std::vector<float> record(const PulseServer& server, const std::string& sink, double seconds) {
    const auto bytes = static_cast<std::size_t>(RECORD_RATE * seconds) * sizeof(float);
    auto recorded = server.tool(
        {"timeout", "60", "sh", "-c",
         fmt::format("parec --raw -d {}.monitor --format=float32le --rate={} --channels=1 "
                     "--latency-msec=20 | head -c {}",
                     sink, RECORD_RATE, bytes)},
        70s);
    EXPECT_EQ(recorded.out.size(), bytes) << "recording " << sink << ": " << recorded.err;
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

bool tone_heard(const std::vector<float>& samples) {
    return clarity(samples) > 20.0;
}

// Waits until half a second recorded from `sink` carries the tone.
bool tone_arrives(const PulseServer& server, const std::string& sink) {
    return kiv::test::eventually([&] { return tone_heard(record(server, sink, 0.5)); }, 60s);
}

// The name of the sink each playback stream of `server` plays on.
std::vector<std::string> stream_sinks(const PulseServer& server) {
    std::map<std::string, std::string> sink_names;
    std::istringstream sinks(server.tool({"pactl", "list", "short", "sinks"}).out);
    for (std::string index, name, rest; sinks >> index >> name && std::getline(sinks, rest);)
        sink_names[index] = name;
    std::vector<std::string> found;
    std::istringstream inputs(server.tool({"pactl", "list", "short", "sink-inputs"}).out);
    for (std::string input, sink, rest; inputs >> input >> sink && std::getline(inputs, rest);)
        found.push_back(sink_names[sink]);
    return found;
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
        ASSERT_TRUE(bia_run->wait_for("som: tocando o som de Ana em", 60s))
            << bia_run->output() << ana_run->output();
        ASSERT_TRUE(ana_run->wait_for("som: mandando o som deste computador para Bia", 30s))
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
    ASSERT_TRUE(play_tone(scene.ana_sound, "tl_out"));
    ASSERT_TRUE(tone_arrives(scene.bia_sound, "tl_out"))
        << scene.bia_run->output() << scene.ana_run->output();

    auto full = record(scene.bia_sound, "tl_out", 2);
    EXPECT_TRUE(tone_heard(full));
    const double full_level = steady_level(full);
    EXPECT_NEAR(full_level, 0.5 / std::sqrt(2.0), 0.1);

    auto listed = scene.bia_audio({});
    EXPECT_NE(listed.out.find("\"tocando\": \"Ana\""), std::string::npos) << listed.out;
    listed = scene.ana_audio({});
    EXPECT_NE(listed.out.find("\"mandando\": \"Bia\""), std::string::npos) << listed.out;

    auto quieter = scene.bia_audio({"volume", "0.5"});
    ASSERT_EQ(quieter.exit_code, 0) << quieter.err;
    EXPECT_NE(quieter.out.find("\"volume\": 0.5"), std::string::npos) << quieter.out;
    // The daemon takes the new volume at its next look at the settings.
    EXPECT_TRUE(kiv::test::eventually(
        [&] { return steady_level(record(scene.bia_sound, "tl_out", 0.5)) < 0.75 * full_level; },
        60s));
    auto half = record(scene.bia_sound, "tl_out", 2);
    const double gain_db = 20 * std::log10(steady_level(half) / full_level);
    EXPECT_NEAR(gain_db, -12.0, 1.5) << scene.bia_run->output() << scene.ana_run->output();

    ASSERT_EQ(scene.bia_audio({"off"}).exit_code, 0);
    EXPECT_TRUE(scene.bia_run->wait_for("som de Ana encerrado\n", 30s)) << scene.bia_run->output();
    EXPECT_TRUE(scene.ana_run->wait_for("som: envio para Bia encerrado\n", 30s))
        << scene.ana_run->output();
    EXPECT_TRUE(scene.bia_run->wait_for("som desligado\n", 30s));
    // The source stopped because the listener said so, not because it stopped hearing from it:
    // that reason would follow at once.
    EXPECT_FALSE(scene.ana_run->wait_for("parou de responder", 1s)) << scene.ana_run->output();
}

// Variants of the devices on either side: the tone still comes through.
TEST(AudioLive, DeviceVariantsStillCarryTheTone) {
    struct Case {
        const char* what;
        std::vector<kiv::test::NullSink> ana;
        std::vector<kiv::test::NullSink> bia;
        kiv::test::Env bia_env;
        std::string heard_on;
    };
    const std::vector<Case> cases{
        {"source sink at 44,100 Hz", {{"tl_out", 44'100}}, {{"tl_out"}}, {}, "tl_out"},
        {"listener sink in 16 bits", {{"tl_out"}}, {{"tl_out", 48'000, "s16le"}}, {}, "tl_out"},
        {"KIV_AUDIO_OUTPUT names the second sink in capitals",
         {{"tl_out"}},
         {{"tl_out"}, {"tl_two"}},
         {{"KIV_AUDIO_OUTPUT", "TL_TWO"}},
         "tl_two"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene(c.ana, c.bia, c.bia_env);
        REQUIRE_SCENE(scene);
        scene.listen();
        ASSERT_TRUE(play_tone(scene.ana_sound, "tl_out"));
        EXPECT_TRUE(tone_arrives(scene.bia_sound, c.heard_on)) << scene.bia_run->output();
        EXPECT_TRUE(tone_heard(record(scene.bia_sound, c.heard_on, 2)));
    }
}

TEST(AudioLive, MuteSilencesTheSourceButNotTheListener) {
    Scene scene({{"tl_out"}}, {{"tl_out"}});
    REQUIRE_SCENE(scene);
    const auto& speakers = scene.ana_sound;
    auto no_mute_sink = [&] {
        return speakers.tool({"pactl", "list", "sinks"}).out.find("kiv_mute_") == std::string::npos;
    };
    auto streams_on = [&](std::string_view sink, std::size_t count) {
        auto on = stream_sinks(speakers);
        return on.size() == count && std::ranges::all_of(on, [&](const std::string& name) {
                   return name.starts_with(sink);
               });
    };
    auto streams = [&] { return speakers.tool({"pactl", "list", "short", "sink-inputs"}).out; };
    ASSERT_TRUE(no_mute_sink());
    ASSERT_TRUE(play_tone(speakers, "tl_out"));
    ASSERT_TRUE(tone_arrives(speakers, "tl_out")) << "the tone plays on the sink";
    ASSERT_EQ(scene.bia_audio({"mute", "on"}).exit_code, 0);
    scene.listen();
    ASSERT_TRUE(scene.ana_run->wait_for("(alto-falantes daqui em silêncio)", 5s));
    // Announced once the mute is in place: the speakers hear nothing from here on.
    EXPECT_TRUE(streams_on("kiv_mute_", 1)) << streams();
    EXPECT_LT(rms(record(speakers, "tl_out", 1)), 0.001);
    EXPECT_TRUE(tone_arrives(scene.bia_sound, "tl_out")) << scene.bia_run->output();
    EXPECT_TRUE(tone_heard(record(scene.bia_sound, "tl_out", 2)));

    // A program that starts playing on the speakers by name while they are muted is taken too.
    ASSERT_TRUE(play_tone(speakers, "tl_out", 440));
    EXPECT_TRUE(kiv::test::eventually([&] { return streams_on("kiv_mute_", 2); }, 30s))
        << streams();
    EXPECT_LT(rms(record(speakers, "tl_out", 1)), 0.001);

    ASSERT_EQ(scene.bia_audio({"off"}).exit_code, 0);
    ASSERT_TRUE(scene.ana_run->wait_for("som: envio para Bia encerrado\n", 30s));
    EXPECT_EQ(speakers.tool({"pactl", "get-default-sink"}).out, "tl_out\n");
    EXPECT_TRUE(no_mute_sink()) << "the mute sink is gone";
    EXPECT_TRUE(streams_on("tl_out", 2)) << "both tones are back on the sink\n" << streams();
    EXPECT_GT(steady_level(record(speakers, "tl_out", 1)), 0.1);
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
    EXPECT_TRUE(scene.bia_run->wait_for("som: a saída falhou (", 30s)) << scene.bia_run->output();
    EXPECT_TRUE(scene.bia_run->wait_for("a saída de som \"Null Output (tl_two)\" falhou", 30s))
        << scene.bia_run->output();
    EXPECT_TRUE(scene.bia_run->wait_for("nenhuma saída de som com \"tl_two\" no nome", 30s))
        << scene.bia_run->output();
}

}  // namespace
