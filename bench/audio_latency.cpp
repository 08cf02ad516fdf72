// Added delay of forwarded sound through the real path: two private PulseAudio servers, a source
// process (capture of its sink's monitor, Opus, sealed UDP on loopback) and a listening process
// (playout buffer, output into its sink). A click train is played into the source's sink; both
// sinks' monitors are recorded on one clock, and each click's delay from one to the other is
// measured, beside the same measurement through the floor: the least a capture-then-play path
// between the two servers takes here (a relay of small fragments from the source's monitor into
// the listener's second sink). A steady tone under the clicks shows every block the playout
// buffer cuts or adds. A run that matches too few clicks to judge is run again, and the benchmark
// fails after the last try.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "audio/clock.hpp"
#include "audio/service.hpp"
#include "audio/stats.hpp"
#include "channel/channel.hpp"
#include "hex.hpp"
#include "noise/noise.hpp"
#include "support/pulse.hpp"

namespace {

using namespace std::chrono_literals;
namespace audio = kiv::audio;
namespace ch = kiv::channel;

constexpr unsigned RATE = 48'000;
constexpr std::size_t CLICK_EVERY_FRAMES = RATE / 4;  // 250 ms
constexpr double SECONDS = 60;
constexpr double WARM_UP_S = 8;
// Fewer matched clicks than this (of the 240 played after the warm-up) judge nothing.
constexpr std::size_t MIN_MATCHED = 200;
constexpr int TRIES = 3;
constexpr float TONE = 0.1f;
// The floor's relay: fragments this long, and this much buffered in the listener's sink.
constexpr pa_usec_t FLOOR_FRAGMENT_US = 2'500;
constexpr pa_usec_t FLOOR_BUFFER_US = 10'000;

std::shared_ptr<ch::Channel> handshake(ch::Socket socket, bool dialler) {
    auto keys = kiv::noise::generate_keypair();
    auto made = ch::Channel::handshake(std::move(socket),
                                       kiv::hex::encode(keys->private_key.view()), dialler);
    return made ? *made : nullptr;
}

// Onset times (µs on mono_us) of clicks heard on a sink's monitor, recorded until `stop`.
std::vector<std::uint64_t> onsets(const std::string& server, const std::string& source,
                                  const std::atomic<bool>& stop) {
    pa_sample_spec sample_format{PA_SAMPLE_FLOAT32NE, RATE, 1};
    pa_buffer_attr attr{static_cast<std::uint32_t>(-1), 0, 0, 0, 256 * sizeof(float)};
    int error = 0;
    auto* recorder = pa_simple_new(server.c_str(), "bench", PA_STREAM_RECORD, source.c_str(),
                                   "clicks", &sample_format, nullptr, &attr, &error);
    std::vector<std::uint64_t> found;
    if (!recorder)
        return found;
    std::vector<float> block(256);
    std::uint64_t last = 0;
    while (!stop) {
        if (pa_simple_read(recorder, block.data(), block.size() * sizeof(float), &error) < 0)
            break;
        const auto now = audio::mono_us();
        const auto latency = pa_simple_get_latency(recorder, &error);
        for (std::size_t i = 0; i < block.size(); ++i) {
            if (std::abs(block[i]) < 0.2f)
                continue;
            const auto at = now - latency - (block.size() - i) * 1'000'000 / RATE;
            if (at > last + 150'000)
                found.push_back(at);
            last = at;
        }
    }
    pa_simple_free(recorder);
    return found;
}

struct Delays {
    std::size_t matched = 0;
    double p50 = 0, p95 = 0;
};

Delays summary(const std::vector<double>& delays) {
    auto [p50, p95] = audio::percentiles(delays);
    return {delays.size(), p50, p95};
}

// For each click heard at `from` after `after`: its delay to the same click at `to` (heard
// within 200 ms), or nothing.
std::vector<std::optional<double>> delays_ms(const std::vector<std::uint64_t>& from,
                                             const std::vector<std::uint64_t>& to,
                                             std::uint64_t after) {
    std::vector<std::optional<double>> delays;
    for (auto start : from) {
        if (start < after)
            continue;
        auto heard = std::lower_bound(to.begin(), to.end(), start);
        delays.push_back(heard != to.end() && *heard - start < 200'000
                             ? std::optional(static_cast<double>(*heard - start) / 1000.0)
                             : std::nullopt);
    }
    return delays;
}

std::vector<double> matched(const std::vector<std::optional<double>>& delays) {
    std::vector<double> found;
    for (const auto& delay : delays)
        if (delay)
            found.push_back(*delay);
    return found;
}

// Per click heard both ways: the forwarded delay minus the floor's.
std::vector<double> added(const std::vector<std::optional<double>>& forwarded,
                          const std::vector<std::optional<double>>& floor) {
    std::vector<double> found;
    for (std::size_t i = 0; i < forwarded.size(); ++i)
        if (forwarded[i] && floor[i])
            found.push_back(*forwarded[i] - *floor[i]);
    return found;
}

void print_delays(const char* what, const Delays& delays) {
    std::printf("%s:\n  %zu clicks matched (at least %zu judge), p50 %.1f ms, p95 %.1f ms\n", what,
                delays.matched, MIN_MATCHED, delays.p50, delays.p95);
}

// The listening session's CSV rows after the warm-up: medians of target, depth, output latency
// and its own delay estimate, and what its playout buffer cut, added and concealed meanwhile.
void print_session_log(const std::string& csv) {
    enum Column {
        T,
        DELAY,
        TARGET = 3,
        DEPTH = 5,
        OUTPUT = 7,
        CONCEALED = 10,
        DROPPED = 12,
        INSERTED,
        COLUMNS = 15
    };
    std::vector<std::vector<double>> columns(COLUMNS);
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);  // header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<double> row;
        for (std::string field; std::getline(fields, field, ',');)
            row.push_back(std::strtod(field.c_str(), nullptr));
        if (row.size() != columns.size() || row[T] < WARM_UP_S)
            continue;
        for (std::size_t i = 0; i < row.size(); ++i)
            columns[i].push_back(row[i]);
    }
    if (columns[T].size() < 2) {
        std::printf("listening session: too few rows in KIV_AUDIO_LOG\n");
        return;
    }
    auto median = [&](Column column) { return audio::percentiles(columns[column]).first; };
    auto grew = [&](Column column) { return columns[column].back() - columns[column].front(); };
    auto [delay_p50, delay_p95] = audio::percentiles(columns[DELAY]);
    std::printf(
        "listening session (KIV_AUDIO_LOG, %zu rows): target %.1f ms, depth %.1f ms, "
        "output latency %.1f ms, its own delay p50 %.1f ms p95 %.1f ms\n",
        columns[T].size(), median(TARGET), median(DEPTH), median(OUTPUT), delay_p50, delay_p95);
    std::printf(
        "blocks over %.0f s of steady tone: %.0f dropped, %.0f inserted (goal 0 each), "
        "%.0f concealed\n",
        grew(T), grew(DROPPED), grew(INSERTED), grew(CONCEALED));
}

double cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The floor, in a process of its own: each fragment recorded from `source` on one server is
// written at once into `sink` on the other, in the stereo float format the clicks are played in.
// After an underrun playback waits until its buffer is full again, so the recording gains a
// backlog, which the relay drops.
[[noreturn]] void relay(const std::string& from, const std::string& source, const std::string& to,
                        const std::string& sink) {
    const pa_sample_spec sample_format{PA_SAMPLE_FLOAT32NE, RATE, 2};
    const auto bytes = [&](pa_usec_t us) {
        return static_cast<std::uint32_t>(pa_usec_to_bytes(us, &sample_format));
    };
    constexpr auto ANY = static_cast<std::uint32_t>(-1);
    const pa_buffer_attr record_attr{ANY, ANY, ANY, ANY, bytes(FLOOR_FRAGMENT_US)};
    const pa_buffer_attr play_attr{ANY, bytes(FLOOR_BUFFER_US), ANY, bytes(FLOOR_FRAGMENT_US), ANY};
    int error = 0;
    auto* recorder = pa_simple_new(from.c_str(), "bench", PA_STREAM_RECORD, source.c_str(), "floor",
                                   &sample_format, nullptr, &record_attr, &error);
    auto* player = pa_simple_new(to.c_str(), "bench", PA_STREAM_PLAYBACK, sink.c_str(), "floor",
                                 &sample_format, nullptr, &play_attr, &error);
    std::vector<std::uint8_t> fragment(bytes(FLOOR_FRAGMENT_US));
    while (recorder && player &&
           pa_simple_read(recorder, fragment.data(), fragment.size(), &error) == 0) {
        // What the recording holds beyond the playback buffer is dropped: a backlog (there is
        // one from the start) would otherwise stay in the path for good.
        if (pa_simple_get_latency(recorder, &error) > FLOOR_BUFFER_US)
            continue;
        if (pa_simple_write(player, fragment.data(), fragment.size(), &error) < 0)
            break;
    }
    std::fprintf(stderr, "a base parou: %s\n", pa_strerror(error));
    std::_Exit(1);
}

// One whole run; false when it matched too few clicks to judge.
bool measure() {
    kiv::test::PulseServer source_sound({{"tl_out"}});
    kiv::test::PulseServer listener_sound({{"tl_out"}, {"tl_floor"}});
    if (!source_sound.ready() || !listener_sound.ready()) {
        std::fprintf(stderr, "PulseAudio não começou\n");
        std::exit(1);
    }
    kiv::test::TempDir source_home, listener_home;
    ch::Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener.fd(), 4);
    socklen_t length = sizeof address;
    ::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length);

    const pid_t source = ::fork();
    if (source == 0) {
        ::setenv("KIV_HOME", source_home.path().c_str(), 1);
        ::setenv("PULSE_SERVER", source_sound.address().c_str(), 1);
        for (;;) {
            ch::Socket accepted(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
            if (auto channel = handshake(std::move(accepted), false))
                (void)audio::accept(channel, "listener", "ouvinte");
        }
    }
    const pid_t floor_relay = ::fork();
    if (floor_relay == 0)
        relay(source_sound.address(), "tl_out.monitor", listener_sound.address(), "tl_floor");
    ::setenv("KIV_HOME", listener_home.path().c_str(), 1);
    ::setenv("PULSE_SERVER", listener_sound.address().c_str(), 1);
    const auto log = listener_home / "audio.csv";
    ::setenv("KIV_AUDIO_LOG", log.c_str(), 1);
    ::setenv("KIV_AUDIO_OUTPUT", "(tl_out)", 1);
    (void)audio::save_settings({true, false, 1.0f, audio::now_ms()});
    audio::Hooks hooks;
    hooks.peers = [] {
        return std::vector<std::pair<std::string, std::string>>{{"source", "fonte"}};
    };
    hooks.connect = [address](const std::string&) -> kiv::Result<audio::ChannelRef> {
        ch::Socket dialled(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ::connect(dialled.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        if (auto channel = handshake(std::move(dialled), true))
            return channel;
        return kiv::fail("sem canal");
    };
    hooks.call = [](const std::string&) -> kiv::Result<void> { return kiv::fail("sem sessão"); };
    hooks.take = [](const std::string&, std::uint64_t) -> kiv::Result<void> { return {}; };
    audio::start(hooks);

    // A steady 440 Hz tone, too soft to be taken for a click, under the click train: 1 ms of
    // 0.8 every 250 ms. The tone keeps every block loud, so the playout buffer can cut or add
    // no block unheard.
    std::vector<float> clicks(static_cast<std::size_t>(RATE * (SECONDS + WARM_UP_S)) * 2, 0.0f);
    for (std::size_t at = 0; at < clicks.size() / 2; ++at)
        clicks[at * 2] = clicks[at * 2 + 1] =
            TONE * static_cast<float>(std::sin(2 * M_PI * 440.0 * double(at) / RATE));
    for (std::size_t at = 0; at + 96 < clicks.size() / 2; at += CLICK_EVERY_FRAMES)
        for (std::size_t i = 0; i < 48; ++i)
            clicks[(at + i) * 2] = clicks[(at + i) * 2 + 1] = 0.8f;
    const auto file = listener_home / "clicks.raw";
    kiv::test::write_file(file, std::string_view(reinterpret_cast<const char*>(clicks.data()),
                                                 clicks.size() * sizeof(float)));

    std::atomic<bool> stop{false};
    std::vector<std::uint64_t> at_source, at_listener, at_floor;
    std::thread a([&] { at_source = onsets(source_sound.address(), "tl_out.monitor", stop); });
    std::thread b([&] { at_listener = onsets(listener_sound.address(), "tl_out.monitor", stop); });
    std::thread c([&] { at_floor = onsets(listener_sound.address(), "tl_floor.monitor", stop); });
    std::this_thread::sleep_for(2s);
    kiv::test::Child player({"pacat", "--raw", "-d", "tl_out", "--format=float32le", "--rate=48000",
                             "--channels=2", file.string()},
                            source_sound.env());
    const auto begin = audio::mono_us();
    std::this_thread::sleep_for(std::chrono::duration<double>(WARM_UP_S));
    const double listener_cpu_start = cpu_seconds(RUSAGE_SELF);
    std::this_thread::sleep_for(std::chrono::duration<double>(SECONDS));
    const double listener_cpu = cpu_seconds(RUSAGE_SELF) - listener_cpu_start;
    stop = true;
    a.join();
    b.join();
    c.join();
    ::kill(source, SIGTERM);
    ::waitpid(source, nullptr, 0);
    const double source_cpu = cpu_seconds(RUSAGE_CHILDREN);
    ::kill(floor_relay, SIGKILL);
    ::waitpid(floor_relay, nullptr, 0);

    const auto after = begin + static_cast<std::uint64_t>(WARM_UP_S * 1e6);
    const auto forwarded = delays_ms(at_source, at_listener, after);
    const auto floor_only = delays_ms(at_source, at_floor, after);
    const auto forwarded_summary = summary(matched(forwarded));
    const auto floor_summary = summary(matched(floor_only));
    print_delays("forwarded sound, click on the source's monitor to click on the listener's",
                 forwarded_summary);
    print_delays("floor, a relay of small fragments between the two servers", floor_summary);
    print_session_log(kiv::test::read_file(log));
    if (forwarded_summary.matched < MIN_MATCHED || floor_summary.matched < MIN_MATCHED) {
        std::printf("too few clicks matched to judge this run\n");
        return false;
    }
    const auto added_summary = summary(added(forwarded, floor_only));
    std::printf("added delay over %zu clicks: p50 %.1f ms (goal ≤ 30), p95 %.1f ms (goal ≤ 45)\n",
                added_summary.matched, added_summary.p50, added_summary.p95);
    std::printf("CPU: listener %.1f %% of one core over %.0f s; source %.1f %% over its life\n",
                100 * listener_cpu / SECONDS, SECONDS,
                100 * source_cpu / (SECONDS + WARM_UP_S + 2));
    return true;
}

}  // namespace

int main() {
    // Each run in a process of its own: the sound service it starts lives as long as its process.
    for (int attempt = 1; attempt <= TRIES; ++attempt) {
        std::fflush(stdout);
        const pid_t run = ::fork();
        if (run == 0) {
            const bool judged = measure();
            std::fflush(nullptr);
            std::_Exit(judged ? 0 : 2);
        }
        int status = 0;
        ::waitpid(run, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            return 0;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 2)
            return 1;
        if (attempt < TRIES)
            std::printf("running again (try %d of %d)\n\n", attempt + 1, TRIES);
    }
    std::printf("FAILED: %d runs matched too few clicks to judge\n", TRIES);
    return 1;
}
