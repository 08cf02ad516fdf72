// Added delay of forwarded sound through the real path: two private PulseAudio servers, a source
// process (capture of its sink's monitor, Opus, sealed UDP on loopback) and a listening process
// (playout buffer, output into its sink). A click train is played into the source's sink; both
// sinks' monitors are recorded on one clock, and each click's delay from one to the other is
// measured, beside the same measurement through the floor: the least a capture-then-play path
// between the two servers takes here (a relay of small fragments from the source's monitor into
// the listener's second sink). A steady tone under the clicks shows every block the playout
// buffer cuts or adds, and every silent gap in it at the listener is a click its user hears (the
// sound server ran out, or the playout buffer had nothing). One session runs through three
// phases: the machine as it is, the same with busy loops on every core, and as it is again, where
// it shows how long the delay took to come back. A run that matches too few clicks to judge is
// run again, and the benchmark fails after the last try.
//   bench_audio_latency [BUSY_LOOPS_PER_CORE]     (default 3)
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
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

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
constexpr double CLICKS_PER_S = 4;
constexpr double WARM_UP_S = 8;
constexpr double IDLE_S = 60;
constexpr double LOADED_S = 60;
// After the load: the time the delay has to come back, then the span judged as idle again.
constexpr double RETURN_S = 60;
constexpr double AGAIN_S = 45;
constexpr double SESSION_S = WARM_UP_S + IDLE_S + LOADED_S + RETURN_S + AGAIN_S;
// Clicks for longer than the phases, which starting and stopping the load lengthens.
constexpr double CLICKS_S = SESSION_S + 30;
// A quiet phase that matched fewer of its clicks than this judges nothing.
constexpr double MIN_MATCHED_SHARE = 0.8;
constexpr int TRIES = 2;
constexpr float TONE = 0.1f;
// Quieter than this for GAP_FRAMES on end is a gap in the tone (it crosses zero in 4 frames).
constexpr float SILENT = 0.01f;
constexpr std::size_t GAP_FRAMES = RATE / 1000;
constexpr int DEFAULT_BUSY_LOOPS_PER_CORE = 3;
// Forwarded delay, click to click, on a quiet machine.
constexpr double GOAL_P50_MS = 35;
constexpr double GOAL_P95_MS = 45;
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

// One click played at the source within a span, and its delay to the same click at the listener
// and at the floor (heard within 200 ms), when they were heard.
struct Click {
    std::uint64_t at;
    std::optional<double> forwarded_ms, floor_ms;
};

std::optional<double> delay_ms(std::uint64_t start, const std::vector<std::uint64_t>& heard) {
    auto found = std::lower_bound(heard.begin(), heard.end(), start);
    if (found == heard.end() || *found - start >= 200'000)
        return std::nullopt;
    return static_cast<double>(*found - start) / 1000.0;
}

struct Session {
    Heard source, listener, floor;
    std::vector<std::vector<double>> rows;  // the listening session's CSV rows
};

std::vector<Click> clicks_within(const Session& heard, std::uint64_t from, std::uint64_t until) {
    std::vector<Click> clicks;
    for (auto start : heard.source.clicks)
        if (start >= from && start < until)
            clicks.push_back({start, delay_ms(start, heard.listener.clicks),
                              delay_ms(start, heard.floor.clicks)});
    return clicks;
}

struct Percentiles {
    double p50 = NAN, p95 = NAN;
};

Percentiles percentiles(const std::vector<double>& values) {
    auto [p50, p95] = audio::percentiles(values);
    return {p50, p95};
}

std::vector<double> forwarded(const std::vector<Click>& clicks) {
    std::vector<double> found;
    for (const auto& click : clicks)
        if (click.forwarded_ms)
            found.push_back(*click.forwarded_ms);
    return found;
}

bool meets_goal(const Percentiles& delay) {
    return delay.p50 <= GOAL_P50_MS && delay.p95 <= GOAL_P95_MS;
}

// The columns of the listening session's CSV rows this benchmark reads.
enum Column {
    T,
    TARGET = 3,
    DEPTH = 5,
    CONCEALED = 10,
    CUTS,
    DROPPED,
    INSERTED,
    RESTARTS,
    BUFFER,
    UNDERFLOWS,
    COLUMNS
};

std::vector<std::vector<double>> csv_rows(const std::string& csv) {
    std::vector<std::vector<double>> rows;
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);  // header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<double> row;
        for (std::string field; std::getline(fields, field, ',');)
            row.push_back(std::strtod(field.c_str(), nullptr));
        if (row.size() == COLUMNS)
            rows.push_back(std::move(row));
    }
    return rows;
}

// A figure that may be missing: the listening session's statistics gave none, or what it waits
// for did not happen.
using Read = std::optional<double>;

// What one phase measured. Trivially copyable: it crosses a pipe.
struct Phase {
    double load = NAN;  // the machine's one-minute load average as the phase began
    double seconds = 0;
    std::size_t played = 0, matched = 0;
    Percentiles delay, floor, added;
    std::size_t listener_gaps = 0, source_gaps = 0;
    Read buffer_ms, most_buffer_ms, underflows, target_ms, depth_ms, dropped, inserted, cuts,
        restarts;
};

// The session's rows from `first` to before `last`: their medians, the most and what the
// counters gained.
void read_rows(const std::vector<std::vector<double>>& rows, std::size_t first, std::size_t last,
               Phase& phase) {
    last = std::min(last, rows.size());
    if (first + 2 > last)
        return;
    const auto column = [&](Column c) {
        std::vector<double> values;
        for (std::size_t row = first; row < last; ++row)
            values.push_back(rows[row][c]);
        return values;
    };
    const auto median = [&](Column c) { return audio::percentiles(column(c)).first; };
    const auto gained = [&](Column c) { return rows[last - 1][c] - rows[first][c]; };
    phase.buffer_ms = median(BUFFER);
    phase.most_buffer_ms = std::ranges::max(column(BUFFER));
    phase.target_ms = median(TARGET);
    phase.depth_ms = median(DEPTH);
    phase.underflows = gained(UNDERFLOWS);
    phase.dropped = gained(DROPPED);
    phase.inserted = gained(INSERTED);
    phase.cuts = gained(CUTS);
    phase.restarts = gained(RESTARTS);
}

Phase measure_phase(const Session& heard, std::uint64_t from, std::uint64_t until,
                    std::size_t first_row, std::size_t last_row, double load) {
    Phase phase;
    phase.load = load;
    phase.seconds = static_cast<double>(until - from) / 1e6;
    const auto clicks = clicks_within(heard, from, until);
    std::vector<double> floor, added;
    for (const auto& click : clicks) {
        if (click.floor_ms)
            floor.push_back(*click.floor_ms);
        if (click.forwarded_ms && click.floor_ms)
            added.push_back(*click.forwarded_ms - *click.floor_ms);
    }
    const auto delays = forwarded(clicks);
    phase.played = clicks.size();
    phase.matched = delays.size();
    phase.delay = percentiles(delays);
    phase.floor = percentiles(floor);
    phase.added = percentiles(added);
    phase.listener_gaps = count_within(heard.listener.gaps, from, until);
    phase.source_gaps = count_within(heard.source.gaps, from, until);
    read_rows(heard.rows, first_row, last_row, phase);
    return phase;
}

// Seconds from `from` to the first click from which on the clicks' delays meet the goal and no
// gap is heard, over at least ten seconds of clicks; missing when the delay did not come back.
Read delay_back_s(const Session& heard, std::uint64_t from, std::uint64_t until) {
    const auto clicks = clicks_within(heard, from, until);
    const auto least = static_cast<std::size_t>(10 * CLICKS_PER_S);
    for (std::size_t first = 0; first + least <= clicks.size(); ++first) {
        const std::vector<Click> rest(clicks.begin() + static_cast<std::ptrdiff_t>(first),
                                      clicks.end());
        const auto delays = forwarded(rest);
        if (delays.size() >= least && meets_goal(percentiles(delays)) &&
            count_within(heard.listener.gaps, clicks[first].at, until) == 0)
            return static_cast<double>(clicks[first].at - from) / 1e6;
    }
    return std::nullopt;
}

// The least the server's buffer was in the session, what it grants for the shortest asked.
Read least_buffer_ms(const std::vector<std::vector<double>>& rows) {
    if (rows.empty())
        return std::nullopt;
    return std::ranges::min(rows, {}, [](const auto& row) { return row[BUFFER]; })[BUFFER];
}

// Seconds from the row at `from` to the first after which the server's buffer stays at `least`;
// missing without rows, or when it did not come back.
Read buffer_back_s(const std::vector<std::vector<double>>& rows, std::size_t from, Read least) {
    if (!least || from >= rows.size())
        return std::nullopt;
    for (std::size_t first = from; first < rows.size(); ++first)
        if (std::ranges::all_of(rows.begin() + static_cast<std::ptrdiff_t>(first), rows.end(),
                                [&](const auto& row) { return row[BUFFER] <= *least; }))
            return rows[first][T] - rows[from][T];
    return std::nullopt;
}

std::size_t rows_now(const std::string& csv) {
    return csv_rows(kiv::test::read_file(csv)).size();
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

// Busy loops on every core this process may use, `per_core` each.
std::vector<std::unique_ptr<kiv::test::Child>> crowd_every_core(int per_core) {
    cpu_set_t allowed;
    ::sched_getaffinity(0, sizeof allowed, &allowed);
    const int loops = per_core * CPU_COUNT(&allowed);
    std::vector<std::unique_ptr<kiv::test::Child>> crowd;
    for (int i = 0; i < loops; ++i)
        crowd.push_back(std::make_unique<kiv::test::Child>(
            std::vector<std::string>{"sh", "-c", "while :; do :; done"}));
    return crowd;
}

double load_average() {
    double load = NAN;
    ::getloadavg(&load, 1);
    return load;
}

void sleep_s(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// What one session measured.
struct Figures {
    Phase idle, loaded, again;
    Read delay_back_s, buffer_back_s, least_buffer_ms;
    int busy_loops = 0;
};

// The click train: a steady 440 Hz tone, too soft to be taken for a click, under 1 ms of 0.8 every
// 250 ms. The tone keeps every block loud, so the playout buffer can cut or add no block unheard.
void write_clicks(const std::filesystem::path& file) {
    std::vector<float> clicks(static_cast<std::size_t>(RATE * CLICKS_S) * 2, 0.0f);
    for (std::size_t at = 0; at < clicks.size() / 2; ++at)
        clicks[at * 2] = clicks[at * 2 + 1] =
            TONE * static_cast<float>(std::sin(2 * M_PI * 440.0 * double(at) / RATE));
    for (std::size_t at = 0; at + 96 < clicks.size() / 2; at += CLICK_EVERY_FRAMES)
        for (std::size_t i = 0; i < 48; ++i)
            clicks[(at + i) * 2] = clicks[(at + i) * 2 + 1] = 0.8f;
    kiv::test::write_file(file, std::string_view(reinterpret_cast<const char*>(clicks.data()),
                                                 clicks.size() * sizeof(float)));
}

// One whole session through the three phases.
void measure(int busy_loops_per_core, Figures& figures) {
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

    const auto file = listener_home / "clicks.raw";
    write_clicks(file);
    std::atomic<bool> stop{false};
    Session heard;
    std::thread a([&] { heard.source = listen(source_sound.address(), "tl_out.monitor", stop); });
    std::thread b(
        [&] { heard.listener = listen(listener_sound.address(), "tl_out.monitor", stop); });
    std::thread c(
        [&] { heard.floor = listen(listener_sound.address(), "tl_floor.monitor", stop); });
    std::this_thread::sleep_for(2s);
    kiv::test::Child player({"pacat", "--raw", "-d", "tl_out", "--format=float32le", "--rate=48000",
                             "--channels=2", file.string()},
                            source_sound.env());
    // Each phase's span on mono_us, with the session's rows written by its start.
    struct Mark {
        std::uint64_t at;
        std::size_t rows;
        double load;
    };
    const auto mark = [&] { return Mark{audio::mono_us(), rows_now(log), load_average()}; };
    sleep_s(WARM_UP_S);
    const auto idle = mark();
    sleep_s(IDLE_S);
    const auto loaded = mark();
    auto crowd = crowd_every_core(busy_loops_per_core);
    figures.busy_loops = static_cast<int>(crowd.size());
    sleep_s(LOADED_S);
    crowd.clear();
    const auto load_ended = mark();
    sleep_s(RETURN_S);
    const auto again = mark();
    sleep_s(AGAIN_S);
    const auto end = mark();
    stop = true;
    a.join();
    b.join();
    c.join();
    ::kill(source, SIGTERM);
    ::waitpid(source, nullptr, 0);
    ::kill(floor_relay, SIGKILL);
    ::waitpid(floor_relay, nullptr, 0);

    heard.rows = csv_rows(kiv::test::read_file(log));
    figures.idle = measure_phase(heard, idle.at, loaded.at, idle.rows, loaded.rows, idle.load);
    figures.loaded =
        measure_phase(heard, loaded.at, load_ended.at, loaded.rows, load_ended.rows, loaded.load);
    figures.again = measure_phase(heard, again.at, end.at, again.rows, end.rows, again.load);
    figures.delay_back_s = delay_back_s(heard, load_ended.at, end.at);
    figures.least_buffer_ms = least_buffer_ms(heard.rows);
    figures.buffer_back_s = buffer_back_s(heard.rows, load_ended.rows, figures.least_buffer_ms);
}

bool judged(const Phase& phase) {
    return static_cast<double>(phase.matched) >= MIN_MATCHED_SHARE * phase.seconds * CLICKS_PER_S;
}

std::string shown(Read figure, int places) {
    return figure ? fmt::format("{:.{}f}", *figure, places) : "not read";
}

std::string shown(double figure, int places) {
    return std::isnan(figure) ? "none" : fmt::format("{:.{}f}", figure, places);
}

void print(const Figures& f) {
    const Phase* phases[] = {&f.idle, &f.loaded, &f.again};
    const auto row = [&](const char* what, auto figure) {
        std::printf("  %-50s", what);
        for (const Phase* phase : phases)
            std::printf("%12s", figure(*phase).c_str());
        std::printf("\n");
    };
    std::printf("%-52s%12s%12s%12s\n", "", "idle", "loaded", "idle again");
    row("load average as the phase began", [](const Phase& p) { return shown(p.load, 1); });
    row("seconds judged", [](const Phase& p) { return shown(p.seconds, 0); });
    row("clicks matched / played",
        [](const Phase& p) { return fmt::format("{}/{}", p.matched, p.played); });
    row("forwarded delay p50 ms (quiet goal 35 at most)",
        [](const Phase& p) { return shown(p.delay.p50, 1); });
    row("forwarded delay p95 ms (quiet goal 45 at most)",
        [](const Phase& p) { return shown(p.delay.p95, 1); });
    row("floor p50 ms", [](const Phase& p) { return shown(p.floor.p50, 1); });
    row("beyond the floor p50 ms", [](const Phase& p) { return shown(p.added.p50, 1); });
    row("beyond the floor p95 ms", [](const Phase& p) { return shown(p.added.p95, 1); });
    row("gaps heard at the listener (quiet goal 0)",
        [](const Phase& p) { return std::to_string(p.listener_gaps); });
    row("  per minute (loaded goal 2 at most)", [](const Phase& p) {
        return shown(60.0 * static_cast<double>(p.listener_gaps) / p.seconds, 1);
    });
    row("gaps already at the source", [](const Phase& p) { return std::to_string(p.source_gaps); });
    row("times the server ran out", [](const Phase& p) { return shown(p.underflows, 0); });
    row("server's buffer, median ms", [](const Phase& p) { return shown(p.buffer_ms, 1); });
    row("server's buffer, most ms", [](const Phase& p) { return shown(p.most_buffer_ms, 1); });
    row("playout target, median ms", [](const Phase& p) { return shown(p.target_ms, 1); });
    row("playout depth, median ms", [](const Phase& p) { return shown(p.depth_ms, 1); });
    row("blocks dropped", [](const Phase& p) { return shown(p.dropped, 0); });
    row("blocks inserted", [](const Phase& p) { return shown(p.inserted, 0); });
    row("concealment runs that cut into sound", [](const Phase& p) { return shown(p.cuts, 0); });
    row("playout buffer restarts", [](const Phase& p) { return shown(p.restarts, 0); });
    const auto back = [](Read seconds) {
        return seconds ? fmt::format("{:.0f} s", *seconds) : std::string("not back");
    };
    std::printf("after the load (%d busy loops) ended:\n", f.busy_loops);
    std::printf("  the forwarded delay met the quiet goal, with no gap, after %s (goal 60 s)\n",
                back(f.delay_back_s).c_str());
    if (f.least_buffer_ms)
        std::printf(
            "  the server's buffer was back at its least, %.1f ms, after %s (to a second)\n",
            *f.least_buffer_ms, back(f.buffer_back_s).c_str());
    else
        std::printf("  the server's buffer: not read\n");
}

// Runs `measure` in a process of its own (the sound service it starts lives as long as its
// process), again while a quiet phase matched too few clicks to judge, and prints each try's
// figures. Nothing when a try failed.
std::optional<Figures> run(int busy_loops_per_core) {
    Figures last;
    for (int attempt = 1; attempt <= TRIES; ++attempt) {
        std::fflush(stdout);
        int figures_pipe[2];
        if (::pipe2(figures_pipe, O_CLOEXEC) != 0)
            return std::nullopt;
        const pid_t measuring = ::fork();
        if (measuring == 0) {
            ::close(figures_pipe[0]);
            Figures figures;
            measure(busy_loops_per_core, figures);
            [[maybe_unused]] auto written = ::write(figures_pipe[1], &figures, sizeof figures);
            std::_Exit(0);
        }
        ::close(figures_pipe[1]);
        const bool got = ::read(figures_pipe[0], &last, sizeof last) == sizeof last;
        ::close(figures_pipe[0]);
        int status = 0;
        ::waitpid(measuring, &status, 0);
        if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return std::nullopt;
        print(last);
        if (judged(last.idle) && judged(last.again))
            return last;
        std::printf("too few clicks matched in a quiet phase to judge (try %d of %d)\n", attempt,
                    TRIES);
    }
    return last;
}

}  // namespace

int main(int argc, char** argv) {
    const int per_core = argc > 1 ? std::atoi(argv[1]) : DEFAULT_BUSY_LOOPS_PER_CORE;
    std::printf(
        "one session: %.0f s idle, %.0f s with %d busy loops per core, %.0f s idle again "
        "(the last %.0f s judged)\n\n",
        IDLE_S, LOADED_S, per_core, RETURN_S + AGAIN_S, AGAIN_S);
    const auto figures = run(per_core);
    if (!figures)
        return 1;
    if (!judged(figures->idle) || !judged(figures->again)) {
        std::printf("FAILED: too few clicks matched in a quiet phase to judge\n");
        return 1;
    }
    return 0;
}
