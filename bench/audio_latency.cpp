// Added delay of forwarded sound through the real path: two private PulseAudio servers, a source
// process (capture of its sink's monitor, Opus, sealed UDP on loopback) and a listening process
// (playout buffer, output into its sink). A click train is played into the source's sink; both
// sinks' monitors are recorded on one clock, and each click's delay from one to the other is
// measured, beside the same measurement through the floor: the least a capture-then-play path
// between the two servers takes here (a relay of small fragments from the source's monitor into
// the listener's second sink). A steady tone under the clicks shows every block the playout
// buffer cuts or adds, and every silent gap in it at the listener is a click its user hears (the
// sound server ran out, or the playout buffer had nothing). It runs twice: on a machine as it is,
// and with the benchmark and its servers on two cores shared with busy loops, then sets the two
// side by side. A run that matches too few clicks to judge is run again, and the benchmark fails
// after the last try.
//   bench_audio_latency [BUSY_LOOPS]     (default 4, on the same two cores)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sched.h>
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
#include <memory>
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
// Quieter than this for GAP_FRAMES on end is a gap in the tone (it crosses zero in 4 frames).
constexpr float SILENT = 0.01f;
constexpr std::size_t GAP_FRAMES = RATE / 1000;
constexpr int DEFAULT_BUSY_LOOPS = 4;
constexpr int LOADED_CORES = 2;
// The floor's relay: fragments this long, and this much buffered in the listener's sink.
constexpr pa_usec_t FLOOR_FRAGMENT_US = 2'500;
constexpr pa_usec_t FLOOR_BUFFER_US = 10'000;

std::shared_ptr<ch::Channel> handshake(ch::Socket socket, bool dialler) {
    auto keys = kiv::noise::generate_keypair();
    auto made = ch::Channel::handshake(std::move(socket),
                                       kiv::hex::encode(keys->private_key.view()), dialler);
    return made ? *made : nullptr;
}

// What a sink's monitor carried, on mono_us: the onsets of clicks and the starts of gaps.
struct Heard {
    std::vector<std::uint64_t> clicks;
    std::vector<std::uint64_t> gaps;
};

// Records a sink's monitor until `stop`.
Heard listen(const std::string& server, const std::string& source, const std::atomic<bool>& stop) {
    pa_sample_spec sample_format{PA_SAMPLE_FLOAT32NE, RATE, 1};
    pa_buffer_attr attr{static_cast<std::uint32_t>(-1), 0, 0, 0, 256 * sizeof(float)};
    int error = 0;
    auto* recorder = pa_simple_new(server.c_str(), "bench", PA_STREAM_RECORD, source.c_str(),
                                   "clicks", &sample_format, nullptr, &attr, &error);
    Heard heard;
    if (!recorder)
        return heard;
    std::vector<float> block(256);
    std::uint64_t last = 0;
    std::size_t silent = 0;
    while (!stop) {
        if (pa_simple_read(recorder, block.data(), block.size() * sizeof(float), &error) < 0)
            break;
        const auto now = audio::mono_us();
        const auto latency = pa_simple_get_latency(recorder, &error);
        for (std::size_t i = 0; i < block.size(); ++i) {
            const auto at = now - latency - (block.size() - i) * 1'000'000 / RATE;
            silent = std::abs(block[i]) < SILENT ? silent + 1 : 0;
            if (silent == GAP_FRAMES)
                heard.gaps.push_back(at);
            if (std::abs(block[i]) < 0.2f)
                continue;
            if (at > last + 150'000)
                heard.clicks.push_back(at);
            last = at;
        }
    }
    pa_simple_free(recorder);
    return heard;
}

std::size_t count_within(const std::vector<std::uint64_t>& times, std::uint64_t from,
                         std::uint64_t until) {
    return static_cast<std::size_t>(
        std::ranges::count_if(times, [&](std::uint64_t at) { return at >= from && at < until; }));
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

// What one run measured, for the side-by-side table.
struct Figures {
    double load = 0;  // the machine's one-minute load average as the run began
    double listener_gaps = 0, listener_gaps_late = 0, source_gaps = 0;  // per second
    double underflows = 0, underflows_early = 0;
    double buffer_ms = 0, most_buffer_ms = 0;
    double dropped = 0, inserted = 0, concealed = 0, cuts = 0, restarts = 0;
    double added_p50 = NAN, added_p95 = NAN;
};

// The listening session's CSV rows after the warm-up: medians of target, depth, output latency,
// the server's buffer and its own delay estimate, and what its playout buffer cut, added and
// concealed and how often the server ran out meanwhile (and before, in the warm-up).
void read_session_log(const std::string& csv, Figures& figures) {
    enum Column {
        T,
        DELAY,
        TARGET = 3,
        DEPTH = 5,
        OUTPUT = 7,
        CONCEALED = 10,
        CUTS,
        DROPPED,
        INSERTED,
        RESTARTS,
        BUFFER,
        UNDERFLOWS,
        COLUMNS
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
    figures.dropped = grew(DROPPED);
    figures.inserted = grew(INSERTED);
    figures.concealed = grew(CONCEALED);
    figures.cuts = grew(CUTS);
    figures.restarts = grew(RESTARTS);
    figures.underflows = grew(UNDERFLOWS);
    figures.underflows_early = columns[UNDERFLOWS].front();
    figures.buffer_ms = median(BUFFER);
    figures.most_buffer_ms = std::ranges::max(columns[BUFFER]);
    std::printf(
        "blocks over %.0f s of steady tone: %.0f dropped, %.0f inserted (goal 0 each), "
        "%.0f concealed; the server ran out %.0f times (%.0f in the warm-up), its buffer "
        "%.1f ms (at most %.1f)\n",
        grew(T), figures.dropped, figures.inserted, figures.concealed, figures.underflows,
        figures.underflows_early, figures.buffer_ms, figures.most_buffer_ms);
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
bool measure(Figures& figures) {
    double load = NAN;
    ::getloadavg(&load, 1);
    figures.load = load;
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
    Heard at_source, at_listener, at_floor;
    std::thread a([&] { at_source = listen(source_sound.address(), "tl_out.monitor", stop); });
    std::thread b([&] { at_listener = listen(listener_sound.address(), "tl_out.monitor", stop); });
    std::thread c([&] { at_floor = listen(listener_sound.address(), "tl_floor.monitor", stop); });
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
    const auto stopped = audio::mono_us();
    a.join();
    b.join();
    c.join();
    ::kill(source, SIGTERM);
    ::waitpid(source, nullptr, 0);
    const double source_cpu = cpu_seconds(RUSAGE_CHILDREN);
    ::kill(floor_relay, SIGKILL);
    ::waitpid(floor_relay, nullptr, 0);

    const auto after = begin + static_cast<std::uint64_t>(WARM_UP_S * 1e6);
    // The tone's last moments may not have reached the listener when the recording stopped.
    const auto until = stopped - 500'000;
    const auto half = after + (until - after) / 2;
    const double judged_s = static_cast<double>(until - after) / 1e6;
    const auto per_second = [](std::size_t count, double seconds) {
        return static_cast<double>(count) / seconds;
    };
    figures.listener_gaps = per_second(count_within(at_listener.gaps, after, until), judged_s);
    figures.listener_gaps_late =
        per_second(count_within(at_listener.gaps, half, until), judged_s / 2);
    figures.source_gaps = per_second(count_within(at_source.gaps, after, until), judged_s);
    std::printf(
        "silent gaps in the tone over %.0f s: %.2f/s at the listener (%.2f/s in the second "
        "half), %.2f/s already at the source\n",
        judged_s, figures.listener_gaps, figures.listener_gaps_late, figures.source_gaps);
    const auto forwarded = delays_ms(at_source.clicks, at_listener.clicks, after);
    const auto floor_only = delays_ms(at_source.clicks, at_floor.clicks, after);
    const auto forwarded_summary = summary(matched(forwarded));
    const auto floor_summary = summary(matched(floor_only));
    print_delays("forwarded sound, click on the source's monitor to click on the listener's",
                 forwarded_summary);
    print_delays("floor, a relay of small fragments between the two servers", floor_summary);
    read_session_log(kiv::test::read_file(log), figures);
    const auto added_summary = summary(added(forwarded, floor_only));
    std::printf("added delay over %zu clicks: p50 %.1f ms (goal ≤ 30), p95 %.1f ms (goal ≤ 45)\n",
                added_summary.matched, added_summary.p50, added_summary.p95);
    figures.added_p50 = added_summary.p50;
    figures.added_p95 = added_summary.p95;
    std::printf("CPU: listener %.1f %% of one core over %.0f s; source %.1f %% over its life\n",
                100 * listener_cpu / SECONDS, SECONDS,
                100 * source_cpu / (SECONDS + WARM_UP_S + 2));
    if (forwarded_summary.matched < MIN_MATCHED || floor_summary.matched < MIN_MATCHED) {
        std::printf("too few clicks matched to judge this run\n");
        return false;
    }
    return true;
}

// Pins this process, and all it starts from now on, to two of its cores and starts `count` busy
// loops there.
std::vector<std::unique_ptr<kiv::test::Child>> crowd_two_cores(int count) {
    cpu_set_t allowed;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    ::sched_getaffinity(0, sizeof allowed, &allowed);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < LOADED_CORES; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            std::printf("%s%d", taken++ == 0 ? "cores " : " and ", cpu);
        }
    std::printf(", shared with %d busy loops\n", count);
    std::fflush(stdout);
    ::sched_setaffinity(0, sizeof chosen, &chosen);
    std::vector<std::unique_ptr<kiv::test::Child>> loops;
    for (int i = 0; i < count; ++i)
        loops.push_back(std::make_unique<kiv::test::Child>(
            std::vector<std::string>{"sh", "-c", "while :; do :; done"}));
    return loops;
}

struct Run {
    Figures figures;  // of the last try
    bool judged = false;
};

// Runs `measure` in a process of its own (the sound service it starts lives as long as its
// process), loaded with busy loops when asked, again while it matches too few clicks to judge.
// Nothing when a try failed.
std::optional<Run> run(std::optional<int> busy_loops) {
    Run last;
    for (int attempt = 1; attempt <= TRIES; ++attempt) {
        std::fflush(stdout);
        int figures_pipe[2];
        if (::pipe2(figures_pipe, O_CLOEXEC) != 0)
            return std::nullopt;
        const pid_t measuring = ::fork();
        if (measuring == 0) {
            ::close(figures_pipe[0]);
            auto loops = busy_loops ? crowd_two_cores(*busy_loops)
                                    : std::vector<std::unique_ptr<kiv::test::Child>>{};
            Figures figures;
            const bool judged = measure(figures);
            loops.clear();
            [[maybe_unused]] auto written = ::write(figures_pipe[1], &figures, sizeof figures);
            std::fflush(nullptr);
            std::_Exit(judged ? 0 : 2);
        }
        ::close(figures_pipe[1]);
        const bool got =
            ::read(figures_pipe[0], &last.figures, sizeof last.figures) == sizeof last.figures;
        ::close(figures_pipe[0]);
        int status = 0;
        ::waitpid(measuring, &status, 0);
        if (!got || !WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 2))
            return std::nullopt;
        last.judged = WEXITSTATUS(status) == 0;
        if (last.judged)
            return last;
        if (attempt < TRIES)
            std::printf("running again (try %d of %d)\n\n", attempt + 1, TRIES);
    }
    std::printf("FAILED: %d runs matched too few clicks to judge\n", TRIES);
    return last;
}

void print_side_by_side(const Figures& idle, const Figures& loaded) {
    const auto row = [&](const char* what, double Figures::*figure, int places) {
        std::printf("  %-46s%10.*f%10.*f\n", what, places, idle.*figure, places, loaded.*figure);
    };
    std::printf("\nside by side:%42s%10s\n", "idle", "loaded");
    row("load average as the run began", &Figures::load, 1);
    row("silent gaps per second at the listener", &Figures::listener_gaps, 2);
    row("  in the second half", &Figures::listener_gaps_late, 2);
    row("silent gaps per second already at the source", &Figures::source_gaps, 2);
    row("times the server ran out (after the warm-up)", &Figures::underflows, 0);
    row("  in the warm-up", &Figures::underflows_early, 0);
    row("server's buffer, median ms", &Figures::buffer_ms, 1);
    row("server's buffer, most ms", &Figures::most_buffer_ms, 1);
    row("blocks dropped", &Figures::dropped, 0);
    row("blocks inserted", &Figures::inserted, 0);
    row("blocks concealed", &Figures::concealed, 0);
    row("concealment runs that cut into sound", &Figures::cuts, 0);
    row("playout buffer restarts", &Figures::restarts, 0);
    row("added delay p50 ms (idle goal 30 at most)", &Figures::added_p50, 1);
    row("added delay p95 ms (idle goal 45 at most)", &Figures::added_p95, 1);
}

}  // namespace

int main(int argc, char** argv) {
    const int busy_loops = argc > 1 ? std::atoi(argv[1]) : DEFAULT_BUSY_LOOPS;
    std::printf("== idle: the machine as it is\n");
    const auto idle = run(std::nullopt);
    std::printf("\n== loaded: the benchmark and its servers on ");
    const auto loaded = run(busy_loops);
    if (!idle || !loaded)
        return 1;
    print_side_by_side(idle->figures, loaded->figures);
    if (!idle->judged || !loaded->judged)
        std::printf("(a run that matched too few clicks: its delays are not judged)\n");
    return idle->judged && loaded->judged ? 0 : 1;
}
