// The PulseAudio backend against a private server: devices, capture of the default sink's
// monitor, playback into a chosen sink, and the failures it reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "audio/output.hpp"
#include "audio/output_buffer.hpp"
#include "audio/platform.hpp"
#include "audio/pulse.hpp"
#include "guarded.hpp"
#include "support/live_device.hpp"
#include "support/pulse.hpp"
#include "support/tone.hpp"

namespace {

using namespace std::chrono_literals;
using kiv::test::PulseServer;
using kiv::test::ScopedEnv;

TEST(PulseBackend, ListsSinksAsOutputsWithTheDefaultMarked) {
    PulseServer server({{"tl_out"}, {"tl_two", 44'100, "s16le"}});
    ASSERT_TRUE(server.ready()) << server.output();
    ScopedEnv env("PULSE_SERVER", server.address());
    auto pulse = kiv::audio::pulse::make_platform();
    auto devices = pulse->devices();
    ASSERT_TRUE(devices) << devices.error().text();
    ASSERT_EQ(devices->size(), 2u);
    EXPECT_EQ((*devices)[0].name, "Null Output (tl_out)");
    EXPECT_TRUE((*devices)[0].is_default);
    EXPECT_FALSE((*devices)[1].is_default);
    auto chosen = kiv::audio::device_named("TL_TWO", *devices);
    ASSERT_TRUE(chosen);
    auto format = pulse->output_format(*chosen);
    ASSERT_TRUE(format);
    EXPECT_EQ(format->rate, 44'100u);
    EXPECT_EQ(format->format, kiv::audio::SampleFormat::S16);
}

TEST(PulseBackend, NoServerMeansNoOutput) {
    ScopedEnv env("PULSE_SERVER", "unix:/nonexistent/native");
    auto pulse = kiv::audio::pulse::make_platform();
    auto output = pulse->default_output();
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().text(), "nenhuma saída de som neste computador");
}

TEST(PulseBackend, WhatIsPlayedIntoTheSinkIsCaptured) {
    PulseServer server({{"tl_out"}});
    ASSERT_TRUE(server.ready()) << server.output();
    ScopedEnv env("PULSE_SERVER", server.address());
    auto pulse = kiv::audio::pulse::make_platform();
    auto devices = pulse->devices();
    ASSERT_TRUE(devices);
    const auto sink = devices->front();
    // A tone played through our own output stream into the sink…
    double phase = 0;
    auto render = [&phase](std::span<float> out, unsigned channels, std::uint32_t rate,
                           std::uint64_t) {
        for (std::size_t i = 0; i + channels <= out.size(); i += channels) {
            const auto value = static_cast<float>(0.5 * std::sin(phase));
            phase += 2 * M_PI * 1000.0 / rate;
            for (unsigned c = 0; c < channels; ++c)
                out[i + c] = value;
        }
    };
    std::atomic<bool> failed{false};
    auto format = pulse->output_format(sink);
    ASSERT_TRUE(format);
    auto stream = pulse->open_output(
        sink, *format, false, render, [&](const std::string&) { failed = true; },
        [](std::uint64_t, bool) {});
    ASSERT_TRUE(stream) << stream.error().text();
    // …is in the capture of the default sink's monitor.
    auto [chunks, captured] = kiv::chan::bounded<kiv::audio::Chunk>(kiv::audio::CHUNK_QUEUE);
    auto capture = pulse->start_capture(false, std::move(chunks));
    ASSERT_TRUE(capture) << capture.error().text();
    EXPECT_EQ(capture->rate, 48'000);
    // A second of stereo sound, however long a loaded machine takes to deliver it.
    std::vector<float> heard;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (heard.size() < 48'000 * 2 && std::chrono::steady_clock::now() < until) {
        auto chunk = captured.recv_timeout(500ms);
        if (chunk)
            heard.insert(heard.end(), chunk->samples.begin(), chunk->samples.end());
    }
    ASSERT_GE(heard.size(), 48'000u * 2);
    std::span<const float> settled(heard.data() + heard.size() / 2, heard.size() / 2);
    EXPECT_GT(kiv::test::tone_clarity(settled, 2, 48'000, 1000), 20.0);
    EXPECT_FALSE(failed);
    capture->stream.reset();
    auto closed = captured.recv_timeout(500ms);
    while (closed)
        closed = captured.recv_timeout(500ms);
    EXPECT_EQ(closed.error(), kiv::chan::RecvError::Disconnected);
}

// A stream this process does not feed in time (its thread stalls, as on a loaded machine) makes
// the server run out: each stall is reported and doubles the buffer the server grants up to the
// most, and the stream plays on. Judged by the server's own buffer attributes: the latency a
// loaded machine lets the stream keep says more of the load than of the buffer.
TEST(PulseBackend, AnOutputThatRanOutGetsALongerBuffer) {
    PulseServer server({{"tl_out"}});
    ASSERT_TRUE(server.ready()) << server.output();
    ScopedEnv env("PULSE_SERVER", server.address());
    auto pulse = kiv::audio::pulse::make_platform();
    auto sink = pulse->default_output();
    ASSERT_TRUE(sink);
    auto format = pulse->output_format(*sink);
    ASSERT_TRUE(format);
    struct Seen {
        std::vector<std::uint64_t> lengths;
        int underflows = 0;
        int stalls = 0;
        std::chrono::steady_clock::time_point quiet_since = std::chrono::steady_clock::now();
    };
    kiv::Guarded<Seen> seen;
    constexpr int STALLS = 3;
    constexpr auto STALL = 200ms;
    // A second of steady play, then a stall, three times.
    auto render = [&](std::span<float> out, unsigned, std::uint32_t, std::uint64_t) {
        std::fill(out.begin(), out.end(), 0.0f);
        const auto now = std::chrono::steady_clock::now();
        const bool stall = seen.with([&](Seen& s) {
            if (s.stalls == STALLS || now - s.quiet_since < 1s)
                return false;
            ++s.stalls;
            s.quiet_since = now + STALL;
            return true;
        });
        if (stall)
            std::this_thread::sleep_for(STALL);
    };
    auto buffered = [&](std::uint64_t buffer_us, bool underflow) {
        seen.with([&](Seen& s) {
            s.lengths.push_back(buffer_us);
            s.underflows += underflow ? 1 : 0;
        });
    };
    // The server keeps part of what is asked for its sink's own latency, but never half.
    const auto longest = [](const Seen& s) { return std::ranges::max(s.lengths); };
    const auto at_the_most = [&] {
        return seen.with([&](Seen& s) {
            return s.stalls == STALLS && longest(s) > kiv::audio::OUTPUT_BUFFER_MAX_US / 2;
        });
    };
    std::atomic<bool> failed{false};
    auto stream = pulse->open_output(
        *sink, *format, false, render, [&](const std::string&) { failed = true; }, buffered);
    ASSERT_TRUE(stream) << stream.error().text();
    EXPECT_TRUE(kiv::test::eventually(at_the_most, 60s))
        << fmt::format("{} µs", fmt::join(seen.get().lengths, " "));
    const auto s = seen.get();
    EXPECT_GT(s.lengths.front(), kiv::audio::OUTPUT_BUFFER_MIN_US / 2) << "reported at the start";
    EXPECT_LE(s.lengths.front(), kiv::audio::OUTPUT_BUFFER_MIN_US);
    EXPECT_LE(longest(s), kiv::audio::OUTPUT_BUFFER_MAX_US);
    EXPECT_GE(s.underflows, STALLS);
    EXPECT_FALSE(failed);
}

// A daemon killed while it muted its speakers left a mute sink behind; the next start puts
// the streams and the default sink back and removes it.
TEST(PulseBackend, LeftoversOfAKilledProcessAreUndone) {
    PulseServer server({{"tl_out"}});
    ASSERT_TRUE(server.ready()) << server.output();
    const std::string left = "kiv_mute_999999999";  // no such process
    ASSERT_EQ(server
                  .tool({"pactl", "load-module", "module-null-sink", "sink_name=" + left,
                         "sink_properties=kiv.restore=tl_out"})
                  .exit_code,
              0);
    ASSERT_EQ(server.tool({"pactl", "set-default-sink", left}).exit_code, 0);
    kiv::test::Child player({"pacat", "--playback", "--raw", "-d", left, "/dev/zero"},
                            server.env());
    ASSERT_TRUE(kiv::test::eventually(
        [&] {
            return !server.tool({"pactl", "list", "short", "sink-inputs"}).out.empty();
        },
        60s))
        << player.output();
    ScopedEnv env("PULSE_SERVER", server.address());
    kiv::audio::pulse::make_platform()->clean_leftovers();
    EXPECT_EQ(server.tool({"pactl", "get-default-sink"}).out, "tl_out\n");
    EXPECT_EQ(server.tool({"pactl", "list", "short", "sinks"}).out.find(left), std::string::npos);
    auto inputs = server.tool({"pactl", "list", "short", "sink-inputs"}).out;
    std::istringstream fields(inputs);
    std::string input, sink = "none";
    fields >> input >> sink;
    EXPECT_EQ(sink, "0") << "the stream plays on tl_out again: " << inputs;
}

}  // namespace
