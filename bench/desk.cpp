// One remote desk on loopback between two processes, each on a 1920×1080 Xvfb of its own: the
// host (a process serving desks) captures a screen kept moving by the pipeline benchmark's
// client, with time-stamp blocks painted over its top rows; the viewer (this program run again)
// shows it full screen on the other. Read back from the viewer's screen, the stamps give capture
// → presented latency (one machine, one clock); also desk start-up (viewer start → first stamp
// shown) and CPU per desk on each side, at 30 and 60 frames per second, beside
// `bench_pipeline`'s whole p50 measured in the same run. First, the host's resident memory before
// its first desk and once 20 short desks have ended (a long-running daemon's).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "channel/channel.hpp"
#include "hex.hpp"
#include "noise/noise.hpp"
#include "stream/desk.hpp"
#include "stream/synthetic.hpp"
#include "stream/wire.hpp"
#include "support/loopback.hpp"
#include "support/support.hpp"
#include "x_desktop.hpp"

namespace {

using namespace std::chrono_literals;
namespace capture = kiv::stream::capture;
using kiv::stream::wall_us;

constexpr int WIDTH = 1920, HEIGHT = 1080;
constexpr std::uint32_t BLOCK = WIDTH / capture::STAMP_BITS;
constexpr auto MEASURED = 10s;
// Desks the host serves before its memory is read again: one starts every DESK_EVERY and its
// viewer is killed after SHORT_DESK; the host ends each once it notices.
constexpr int DESKS_FOR_MEMORY = 20;
constexpr auto DESK_EVERY = 3s, SHORT_DESK = 2s;
constexpr auto ALL_ENDED_WAIT = 120s;
constexpr auto STAMP_EVERY = 1ms;
// Between two looks at the viewer's screen.
constexpr auto LOOK_PAUSE = 500us;
constexpr auto PIPELINE_WAIT = 300s;
// The goals: capture → presented p50 within this multiple of the pipeline's own p50, and p95.
constexpr double PIPELINE_RATIO = 1.5;
constexpr double P95_GOAL_MS = 40;

// Thrown rather than exiting, so the processes and servers started so far end on the way out.
struct GiveUp : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void give_up(const std::string& what) {
    throw GiveUp(what);
}

// Stamps (number, wall clock) painted over the source screen's top rows, about every millisecond:
// the time a stamp waits on the screen for the capture to take it is not the desk's, and at one
// every 5 ms it added 2.5 ms on average to every figure.
class Stamper {
  public:
    explicit Stamper(const kiv::test::Xvfb& server)
        : display_(server.connect()), thread_([this] { run(); }) {}
    ~Stamper() {
        stop_ = true;
        thread_.join();
    }

  private:
    void run() {
        Display* d = display_.get();
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        const Window window = XCreateWindow(
            d, DefaultRootWindow(d), 0, 0, WIDTH, BLOCK * capture::STAMP_ROWS, 0, CopyFromParent,
            InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        XMapRaised(d, window);
        const unsigned height = BLOCK * capture::STAMP_ROWS;
        const Pixmap stamp =
            XCreatePixmap(d, window, WIDTH, height, unsigned(DefaultDepth(d, DefaultScreen(d))));
        GC gc = XCreateGC(d, window, 0, nullptr);
        for (std::uint32_t number = 0; !stop_; ++number) {
            const auto t = wall_us();
            const std::uint32_t rows[] = {number, std::uint32_t(t >> 32), std::uint32_t(t)};
            for (std::uint32_t r = 0; r < capture::STAMP_ROWS; ++r)
                for (std::uint32_t bit = 0; bit < capture::STAMP_BITS; ++bit) {
                    const bool one = (rows[r] >> (capture::STAMP_BITS - 1 - bit)) & 1;
                    XSetForeground(d, gc, one ? 0xffffff : 0);
                    XFillRectangle(d, stamp, gc, int(bit * BLOCK), int(r * BLOCK), BLOCK, BLOCK);
                }
            // Shown in one request, so a capture never takes half of one stamp and half of the
            // next.
            XCopyArea(d, stamp, window, gc, 0, 0, WIDTH, height, 0, 0);
            XSync(d, False);
            std::this_thread::sleep_for(STAMP_EVERY);
        }
        XFreeGC(d, gc);
        XFreePixmap(d, stamp);
    }

    kiv::test::XDisplay display_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The stamp on the viewer's screen now, when one is there.
std::optional<capture::Stamp> shown_stamp(Display* d) {
    const unsigned height = BLOCK * capture::STAMP_ROWS;
    std::vector<std::uint8_t> luma(std::size_t(WIDTH) * height);
    // Only the rows through the blocks' middles, which are all the stamp reader looks at: a few
    // kilobytes a look, where the whole band cost the viewer's X server megabytes.
    for (unsigned y = BLOCK / 2; y < height; y += BLOCK) {
        XImage* row = XGetImage(d, DefaultRootWindow(d), 0, int(y), WIDTH, 1, AllPlanes, ZPixmap);
        if (!row)
            return std::nullopt;
        for (unsigned x = 0; x < unsigned(WIDTH); ++x) {
            const auto pixel = XGetPixel(row, int(x), 0);
            luma[std::size_t(y) * WIDTH + x] =
                std::uint8_t((299 * ((pixel >> 16) & 0xff) + 587 * ((pixel >> 8) & 0xff) +
                              114 * (pixel & 0xff)) /
                             1000);
        }
        XDestroyImage(row);
    }
    auto stamp = capture::read_stamp(luma.data(), WIDTH, WIDTH, height);
    // A picture that is not (yet) the desk reads as nonsense.
    const auto now = wall_us();
    if (!stamp || stamp->t_us > now || now - stamp->t_us > 5'000'000)
        return std::nullopt;
    return stamp;
}

// A whole file; empty when it cannot be read.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// CPU seconds a process has used so far.
double cpu_seconds(pid_t pid) {
    const std::string text = file_text(fmt::format("/proc/{}/stat", pid));
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// A process's resident memory now, in MiB.
double resident_mib(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmRSS:"))
            return double(std::stol(line.substr(6))) / 1024.0;
    return -1;
}

std::string self() {
    return std::filesystem::read_symlink("/proc/self/exe");
}

// The host process (this program again): serves one desk after another on a loopback port of its
// own, view only. Like the viewers, it ends with this program however that ends.
class Host {
  public:
    Host(const kiv::noise::KeyPair& keys, const std::string& display)
        : process_({self(), "host", kiv::hex::encode(keys.private_key.view())},
                   {{"DISPLAY", display}, {"KIV_NO_INPUT", "1"}}) {
        static const std::regex announced(R"(porta (\d+))");
        const auto output = process_.wait_for("\n") ? process_.output() : std::string();
        std::smatch m;
        if (!std::regex_search(output, m, announced))
            give_up("o anfitrião não abriu a porta");
        port_ = std::uint16_t(std::stoi(m[1].str()));
    }
    pid_t pid() const { return process_.pid(); }
    std::uint16_t port() const { return port_; }

  private:
    kiv::test::Child process_;
    std::uint16_t port_ = 0;
};

int host_main(const std::string& private_key) {
    auto listening = kiv::test::listen_on_loopback();
    fmt::print("porta {}\n", ntohs(listening.address.sin_port));
    std::fflush(stdout);
    for (;;) {
        kiv::channel::Socket accepted(
            ::accept4(listening.socket.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        auto channel = kiv::channel::Channel::handshake(std::move(accepted), private_key, false);
        if (channel && (*channel)->hello("Fonte", kiv::channel::Role::Daemon))
            (void)kiv::stream::desk::serve(*channel, "bench");
    }
}

// This program again as the viewer of one desk; killed when dropped.
kiv::test::Child start_viewer(const Host& host, const std::string& host_id, std::uint32_t fps,
                              const std::string& display) {
    return kiv::test::Child(
        {self(), "viewer", std::to_string(host.port()), host_id, std::to_string(fps)},
        {{"DISPLAY", display}});
}

int viewer_main(char** argv) {
    kiv::stream::desk::OpenOptions options;
    in_addr loopback{htonl(INADDR_LOOPBACK)};
    options.target = kiv::stream::desk::Direct{
        argv[3], {kiv::channel::IpAddr{loopback}, std::uint16_t(std::stoi(argv[2]))}};
    options.monitor = 0;
    options.fps = std::uint32_t(std::stoi(argv[4]));
    options.max_kbps = 60'000;
    auto opened = kiv::stream::desk::open(options);
    return opened ? 0 : 1;
}

// How many lines of the host's log hold `text`.
int log_lines_with(const std::filesystem::path& home, std::string_view text) {
    std::ifstream log(home / "tessaloom.log");
    std::string line;
    int found = 0;
    while (std::getline(log, line))
        found += line.find(text) != std::string::npos;
    return found;
}

// The last lines of the log that the host and the viewers share, and where the viewer waits now
// (its scheduler state and kernel wait channel): what a give-up needs to tell a viewer stuck
// before its first line from a host that never answered it.
std::string stuck_report(const std::filesystem::path& home, pid_t viewer) {
    constexpr std::size_t LINES = 15;
    std::ifstream log(home / "tessaloom.log");
    std::deque<std::string> tail;
    for (std::string line; std::getline(log, line);) {
        tail.push_back(std::move(line));
        if (tail.size() > LINES)
            tail.pop_front();
    }
    const std::string stat_text = file_text(fmt::format("/proc/{}/stat", viewer));
    const std::string wait_channel = file_text(fmt::format("/proc/{}/wchan", viewer));
    const auto state = stat_text.rfind(')');
    std::string report =
        fmt::format("visualizador: estado {}, esperando em {}\nfim do registro:\n",
                    state == std::string::npos ? "?" : stat_text.substr(state + 2, 1),
                    wait_channel.empty() ? "?" : wait_channel);
    for (const auto& line : tail)
        report += line + "\n";
    return report;
}

struct Memory {
    double idle_mib = 0, after_mib = 0;
    int desks = 0;  // those that got as far as streaming before their viewer was killed
};

// The host's resident memory before its first desk and once the desks of DESKS_FOR_MEMORY viewers
// have ended.
Memory memory_over_desks(const Host& host, const std::string& host_id,
                         const kiv::test::Xvfb& viewer_screen, const std::filesystem::path& home) {
    const double idle = resident_mib(host.pid());
    for (int desk = 0; desk < DESKS_FOR_MEMORY; ++desk) {
        {
            const auto viewer = start_viewer(host, host_id, 30, viewer_screen.display());
            std::this_thread::sleep_for(SHORT_DESK);
        }
        std::this_thread::sleep_for(DESK_EVERY - SHORT_DESK);
    }
    const int started = log_lines_with(home, "mandando o monitor");
    const auto all_ended = [&] {
        return log_lines_with(home, "mesa remota com bench encerrada") >= started;
    };
    const auto deadline = std::chrono::steady_clock::now() + ALL_ENDED_WAIT;
    while (!all_ended() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(500ms);
    if (!all_ended())
        give_up("o anfitrião não encerrou as mesas");
    return {idle, resident_mib(host.pid()), started};
}

// `bench_pipeline`'s whole p50 for H.264, run beside this program.
std::optional<double> pipeline_p50() {
    const auto pipeline = std::filesystem::path(self()).parent_path() / "bench_pipeline";
    const auto ran = kiv::test::run({pipeline.string()}, {}, {}, PIPELINE_WAIT);
    static const std::regex whole(R"(^\s*tudo\s+p50\s+([0-9.]+) ms)");
    std::istringstream lines(ran.out);
    for (std::string line; std::getline(lines, line);)
        if (std::smatch m; std::regex_search(line, m, whole))
            return std::stod(m[1].str());
    return std::nullopt;
}

// The system's load average over the last minute.
double load_average() {
    std::ifstream in("/proc/loadavg");
    double one_minute = -1;
    in >> one_minute;
    return one_minute;
}

struct Figures {
    Stats latency;
    double startup_ms = -1;
    double host_cpu = 0, viewer_cpu = 0;  // share of one core
    double load = 0;                      // the load average when the run ended
};

Figures measure(std::uint32_t fps, const Host& host, const std::string& host_id,
                const kiv::test::Xvfb& viewer_screen, const std::filesystem::path& home) {
    Figures figures;
    auto screen = viewer_screen.connect();
    const auto started = wall_us();
    const auto viewer = start_viewer(host, host_id, fps, viewer_screen.display());
    std::optional<capture::Stamp> first;
    while (!first && wall_us() - started < 15'000'000)
        first = shown_stamp(screen.get());
    if (!first)
        give_up(fmt::format("a mesa não mostrou nada em 15 s; o visualizador disse:\n{}\n{}",
                            viewer.output(), stuck_report(home, viewer.pid())));
    figures.startup_ms = double(wall_us() - started) / 1000.0;
    const double host_before = cpu_seconds(host.pid()), viewer_before = cpu_seconds(viewer.pid());
    std::uint32_t last = first->number;
    const auto until = std::chrono::steady_clock::now() + MEASURED;
    while (std::chrono::steady_clock::now() < until) {
        // Looking without a pause would take a core from the two processes being measured.
        std::this_thread::sleep_for(LOOK_PAUSE);
        auto stamp = shown_stamp(screen.get());
        if (!stamp || stamp->number == last)
            continue;
        last = stamp->number;
        figures.latency.add(double(wall_us() - stamp->t_us) / 1000.0);
    }
    const double seconds = std::chrono::duration<double>(MEASURED).count();
    figures.host_cpu = (cpu_seconds(host.pid()) - host_before) / seconds;
    figures.viewer_cpu = (cpu_seconds(viewer.pid()) - viewer_before) / seconds;
    figures.load = load_average();
    return figures;
}

void print(std::uint32_t fps, Figures& figures, std::optional<double> pipeline) {
    fmt::print("{} quadros/s ({} amostras, carga média {:.1f}):\n", fps,
               figures.latency.values.size(), figures.load);
    const double p50 = figures.latency.at(0.5), p95 = figures.latency.at(0.95);
    fmt::print("  captura → mostrado       p50 {:>7.2f} ms   p95 {:>7.2f} ms\n", p50, p95);
    fmt::print("  início da mesa           {:>7.0f} ms (até o primeiro quadro mostrado)\n",
               figures.startup_ms);
    fmt::print("  CPU por mesa             anfitrião {:.0f}%   visualizador {:.0f}% de um núcleo\n",
               figures.host_cpu * 100, figures.viewer_cpu * 100);
    if (pipeline)
        fmt::print(
            "  metas: p50 ≤ {} × {:.2f} ms (bench_pipeline, tudo p50) = {:.2f} ms (razão {:.2f}); "
            "p95 ≤ {:.0f} ms; início ≤ 1500 ms\n\n",
            PIPELINE_RATIO, *pipeline, PIPELINE_RATIO * *pipeline, p50 / *pipeline, P95_GOAL_MS);
    else
        fmt::print("  metas: p95 ≤ {:.0f} ms; início ≤ 1500 ms (bench_pipeline não rodou)\n\n",
                   P95_GOAL_MS);
}

void run() {
    if (!kiv::test::have_xvfb())
        give_up("Xvfb não está instalado");
    kiv::test::TempDir home;
    ::setenv("KIV_HOME", home.path().c_str(), 1);
    auto keys = kiv::noise::generate_keypair();
    if (!keys)
        give_up(keys.error().text());
    kiv::test::Xvfb source(WIDTH, HEIGHT), viewer_screen(WIDTH, HEIGHT);
    const Host host(*keys, source.display());
    const auto host_id = kiv::hex::encode(keys->public_key);
    fmt::print("Uma mesa remota em loopback, {}x{}, entre dois processos ({} núcleos)\n\n", WIDTH,
               HEIGHT, std::thread::hardware_concurrency());
    std::vector<std::pair<std::uint32_t, Figures>> runs;
    {
        Desktop desktop(source, WIDTH, HEIGHT);
        Stamper stamper(source);
        std::this_thread::sleep_for(300ms);
        const auto memory = memory_over_desks(host, host_id, viewer_screen, home.path());
        fmt::print(
            "Memória residente do anfitrião: {:.0f} MiB antes da primeira mesa, {:.0f} MiB "
            "depois de {} mesas\n\n",
            memory.idle_mib, memory.after_mib, memory.desks);
        std::fflush(stdout);
        for (std::uint32_t fps : {30u, 60u}) {
            runs.emplace_back(fps, measure(fps, host, host_id, viewer_screen, home.path()));
            std::this_thread::sleep_for(1s);  // the host notices and ends that desk
        }
    }
    const auto pipeline = pipeline_p50();
    for (auto& [fps, figures] : runs)
        print(fps, figures, pipeline);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string_view(argv[1]) == "viewer")
        return viewer_main(argv);
    if (argc == 3 && std::string_view(argv[1]) == "host")
        return host_main(argv[2]);
    try {
        run();
    } catch (const GiveUp& reason) {
        fmt::print(stderr, "bench_desk: {}\n", reason.what());
        return 1;
    }
}
