// Keyboard latency from one machine's capture to the other's injection, one way: two `kiv run`
// daemons (test build, file-backed input stand-ins) on two test hosts. A's tap is fed a crossing,
// then Moves at 125 Hz and at 1000 Hz with a key press every 100 ms. A key's latency is B's
// posted stamp minus A's stamp of the tap line, both CLOCK_MONOTONIC on this machine. Moves are
// counted, not timed: the share merged on the way is printed. A's stamp is taken when its tap
// callback returned, so the figures leave out the tap's own handling. Needs root for the test
// hosts. Beside them: a plain TCP round trip of an Input frame's size between the same hosts,
// the encrypted channel alone carrying the same Input messages one way between two processes on
// those hosts, each daemon's CPU time, and the ratio of the daemons' p99 to the round trip's.
// With --x11 (skipped without Xvfb), the same over two daemons on two Xvfb displays: from the
// simulated user's key on A's server to an XI2 listener's receipt on B's, beside the X server's
// own floor (the same key to a listener on A's server). Run inside scripts/gnome run, --x11 adds
// the same keys into a GNOME compositor: B's daemon there injects them through its
// remote-desktop session and a Wayland client stamps their receipt, beside the compositor's own
// floor (a session's keys straight to that client). --x11 also runs a headless gnome-shell with
// the program's shell extension whose daemon controls one on an Xvfb: keys and moves injected
// there as a user's, timed to their arrival at the X server (skipped without gnome-shell).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "channel/channel.hpp"
#include "support/gnome_session.hpp"
#include "support/live_device.hpp"

// After the project's headers: Xlib defines None and Bool as macros.
#include <X11/extensions/XInput2.h>

namespace {

using namespace std::chrono_literals;
using kiv::settings::Edge;
using kiv::test::Child;
using kiv::test::Device;
using kiv::test::NetHosts;

struct Line {
    std::string what, event;
    std::int64_t ns = 0, seq = 0, code = 0;
    bool down = false;
};

std::int64_t field(const std::string& line, const std::string& name) {
    std::smatch m;
    return std::regex_search(line, m, std::regex("\"" + name + "\":(-?[0-9]+)")) ? std::stoll(m[1])
                                                                                 : 0;
}
std::string text_field(const std::string& line, const std::string& name) {
    std::smatch m;
    return std::regex_search(line, m, std::regex("\"" + name + "\":\"([a-z]+)\"")) ? m[1].str()
                                                                                   : "";
}

std::vector<Line> log_of(const Device& device) {
    std::ifstream in(device.home / "entrada" / "log.jsonl");
    std::vector<Line> lines;
    for (std::string text; std::getline(in, text);) {
        lines.push_back({text_field(text, "what"), text_field(text, "event"), field(text, "ns"),
                         field(text, "seq"), field(text, "code"),
                         text.find("\"down\":true") != std::string::npos});
    }
    return lines;
}

struct Tap {
    std::ofstream out;
    std::int64_t fed = 0;  // lines written so far: the next one's seq is fed + 1
    explicit Tap(const Device& device) : out(device.home / "entrada" / "tap", std::ios::app) {}
    std::int64_t feed(const std::string& line) {
        out << line << "\n" << std::flush;
        return ++fed;
    }
};

struct Row {
    std::vector<double> key_us;
    std::size_t moves_fed = 0, moves_posted = 0;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::ranges::sort(values);
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

Row measure(const Device& ana, const Device& bia, Tap& tap, int hz) {
    std::this_thread::sleep_for(300ms);  // what was fed before has all arrived
    const auto posted_before = log_of(bia).size();
    std::vector<std::int64_t> key_seqs;
    Row row;
    const auto period = std::chrono::microseconds(1'000'000 / hz);
    auto next = std::chrono::steady_clock::now(), next_key = next;
    for (auto end = next + 2s; next < end; next += period) {
        std::this_thread::sleep_until(next);
        tap.feed(R"({"kind":"motion","x":1919,"y":540,"dx":1,"dy":1})");
        ++row.moves_fed;
        if (next >= next_key) {
            key_seqs.push_back(tap.feed(R"({"kind":"key","code":30,"hid":4,"down":true})"));
            tap.feed(R"({"kind":"key","code":30,"hid":4,"down":false})");
            next_key += 100ms;
        }
    }
    std::this_thread::sleep_for(500ms);
    std::map<std::int64_t, std::int64_t> tapped_at;
    for (const auto& line : log_of(ana))
        if (line.what == "verdict")
            tapped_at[line.seq] = line.ns;
    auto posted = log_of(bia);
    std::size_t key = 0;
    for (std::size_t i = posted_before; i < posted.size(); ++i) {
        const auto& line = posted[i];
        if (line.what != "posted")
            continue;
        if (line.event == "pointer")
            ++row.moves_posted;
        if (line.event == "key" && line.code == 30 && line.down && key < key_seqs.size())
            row.key_us.push_back(double(line.ns - tapped_at[key_seqs[key++]]) / 1000.0);
    }
    return row;
}

// User plus system CPU time of a process, in milliseconds.
double cpu_ms(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> all{std::istream_iterator<std::string>(fields), {}};
    if (all.size() < 13)
        return 0;
    return double(std::stoll(all[11]) + std::stoll(all[12])) * 1000.0 /
           double(sysconf(_SC_CLK_TCK));
}

// Enters test host `host` in this (forked) process.
bool enter_host(const NetHosts& hosts, int host) {
    int ns = ::open(("/var/run/netns/" + hosts.name(host)).c_str(), O_RDONLY | O_CLOEXEC);
    return ns >= 0 && ::setns(ns, CLONE_NEWNET) == 0;
}

constexpr std::uint16_t ECHO_PORT = 47123;
constexpr std::size_t FRAME_BYTES = 64;  // about an encrypted Input frame
constexpr int ROUND_TRIPS = 2000;

constexpr std::uint16_t CHANNEL_PORT = 47124;
constexpr int CHANNEL_MESSAGES = 2000;

// In a process of test host 2: the first connection to `port`, with TCP_NODELAY; -1 on failure.
int accept_one(std::uint16_t port) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(listener, 1) != 0)
        return -1;
    int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return peer;
}

// In a process of test host 1: a connection to `port` on host 2 once it listens, with
// TCP_NODELAY; -1 when it never does.
int connect_to(const NetHosts& hosts, std::uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, hosts.address(2).c_str(), &to.sin_addr);
    for (int tries = 0; tries < 100; ++tries, std::this_thread::sleep_for(20ms)) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

std::vector<double> read_numbers(const std::filesystem::path& file) {
    std::ifstream in(file);
    return {std::istream_iterator<double>(in), {}};
}

// Runs `listening` in a process of host 2 and `dialling` in one of host 1, side by side.
template <class Listening, class Dialling>
void between_hosts(const NetHosts& hosts, Listening listening, Dialling dialling) {
    std::thread second([&] {
        (void)kiv::test::run_forked([&] { return enter_host(hosts, 2) ? listening() : 1; });
    });
    (void)kiv::test::run_forked([&] { return enter_host(hosts, 1) ? dialling() : 1; });
    second.join();
}

// Round trips of FRAME_BYTES over plain TCP from host 1 to an echo on host 2, in µs.
std::vector<double> tcp_round_trips(const NetHosts& hosts, const std::filesystem::path& out) {
    between_hosts(
        hosts,
        [&] {
            int peer = accept_one(ECHO_PORT);
            char buffer[FRAME_BYTES];
            for (ssize_t got; (got = ::recv(peer, buffer, sizeof buffer, MSG_WAITALL)) > 0;)
                (void)::send(peer, buffer, std::size_t(got), MSG_NOSIGNAL);
            return 0;
        },
        [&] {
            int fd = connect_to(hosts, ECHO_PORT);
            if (fd < 0)
                return 2;
            std::ofstream times(out);
            char buffer[FRAME_BYTES] = {};
            for (int i = 0; i < ROUND_TRIPS; ++i) {
                auto start = std::chrono::steady_clock::now();
                (void)::send(fd, buffer, sizeof buffer, MSG_NOSIGNAL);
                if (::recv(fd, buffer, sizeof buffer, MSG_WAITALL) != ssize_t(sizeof buffer))
                    return 3;
                times << std::chrono::duration<double, std::micro>(
                             std::chrono::steady_clock::now() - start)
                             .count()
                      << "\n";
            }
            ::close(fd);
            return 0;
        });
    return read_numbers(out);
}

double now_us() {
    return std::chrono::duration<double, std::micro>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Input key messages on the encrypted channel alone, host 1 to host 2, one every millisecond:
// each one's receipt minus its send, in µs (CLOCK_MONOTONIC in both processes).
std::vector<double> channel_one_way(const NetHosts& hosts, const Device& from, const Device& to) {
    const auto sent = from.home / "canal-enviado.txt", received = to.home / "canal-recebido.txt";
    between_hosts(
        hosts,
        [&] {
            auto channel = kiv::channel::Channel::handshake(
                kiv::channel::Socket(accept_one(CHANNEL_PORT)), to.identity.private_key, false);
            if (!channel)
                return 2;
            std::ofstream times(received);
            for (int i = 0; i < CHANNEL_MESSAGES; ++i) {
                if (!(*channel)->recv_msg())
                    return 3;
                times << fmt::format("{:.3f}\n", now_us());
            }
            return 0;
        },
        [&] {
            auto channel = kiv::channel::Channel::handshake(
                kiv::channel::Socket(connect_to(hosts, CHANNEL_PORT)), from.identity.private_key,
                true);
            if (!channel)
                return 2;
            std::ofstream times(sent);
            for (int i = 0; i < CHANNEL_MESSAGES; ++i) {
                std::this_thread::sleep_for(1ms);
                const kiv::channel::Input key{
                    kiv::input::InputEvent{kiv::input::InputEvent::Key{4, i % 2 == 0}}};
                times << fmt::format("{:.3f}\n", now_us());
                if (!(*channel)->send(key))
                    return 3;
            }
            return 0;
        });
    auto at_send = read_numbers(sent), at_receipt = read_numbers(received);
    std::vector<double> one_way;
    for (std::size_t i = 0; i < std::min(at_send.size(), at_receipt.size()); ++i)
        one_way.push_back(at_receipt[i] - at_send[i]);
    return one_way;
}

void print_row(const std::string& name, const std::vector<double>& us) {
    fmt::print("{:<28} {:>9.0f} {:>9.0f} {:>9.0f} {:>6}\n", name, percentile(us, 0.5),
               percentile(us, 0.99), percentile(us, 1.0), us.size());
}

constexpr kiv::input::Rect SCREEN{0, 0, 1920, 1080};
constexpr int EDGE_X = 1919, ROW = 540;
constexpr unsigned KEY_A = 38, EVDEV_A = 30;
constexpr int FLOOR_KEYS = 200;
// Pixels of each timed move: never lost to rounding on the other side.
constexpr int MOVE_STEP = 4;

// Where a key goes in and where it comes out: `press` posts KEY_A down or up, `arrival` waits
// for that key where it lands and gives the µs (CLOCK_MONOTONIC) of its receipt, -1 when it
// never came.
struct KeyPath {
    std::function<void(bool down)> press;
    std::function<double(bool down)> arrival;
};

// Presses and releases the key until its press arrived: µs from the post to its receipt.
double key_trip(const KeyPath& path) {
    const double start = now_us();
    path.press(true);
    const double arrived = path.arrival(true);
    path.press(false);
    (void)path.arrival(false);
    return arrived < 0 ? -1 : arrived - start;
}

// The µs of KEY_A's next press or release that an XI2 listener on some server reads.
std::function<double(bool down)> x_key_arrival(kiv::test::RawListener& listener) {
    return [&listener](bool down) {
        const int type = down ? XI_RawKeyPress : XI_RawKeyRelease;
        while (auto seen = listener.next(2s))
            if (seen->type == type && seen->detail == KEY_A)
                return now_us();
        return -1.0;
    };
}

// KEY_A typed by `user`, read by an XI2 listener on some server.
KeyPath typed_to_x(kiv::test::SimulatedUser& user, kiv::test::RawListener& listener) {
    return {[&user](bool down) { user.key(KEY_A, down); }, x_key_arrival(listener)};
}

// The Wayland client's stamp of the next "key 30 1|0" it printed, within 2 s.
class WaylandKeys {
  public:
    explicit WaylandKeys(const kiv::test::WaylandWindow& window) : window_(window) {}
    double arrival(bool down) {
        const std::string wanted = fmt::format("key {} {} ", EVDEV_A, down ? 1 : 0);
        for (auto end = std::chrono::steady_clock::now() + 2s;
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(1ms)) {
            const auto events = window_.events();
            for (; read_ < events.size(); ++read_)
                if (events[read_].starts_with(wanted))
                    return double(std::stoll(events[read_++].substr(wanted.size())));
        }
        return -1;
    }

  private:
    const kiv::test::WaylandWindow& window_;
    std::size_t read_ = 0;
};

// Keys typed through `path` while the simulated mouse moves up and down at `hz` in between.
std::vector<double> keys_while_moving(kiv::test::SimulatedUser& user, const KeyPath& path, int hz) {
    std::vector<double> us;
    const auto period = std::chrono::microseconds(1'000'000 / hz);
    auto next = std::chrono::steady_clock::now(), next_key = next;
    int moves = 0;
    for (auto end = next + 2s; next < end; next += period) {
        std::this_thread::sleep_until(next);
        user.move_by(0, ++moves % 2 ? 1 : -1);
        if (next >= next_key) {
            if (double trip = key_trip(path); trip >= 0)
                us.push_back(trip);
            next_key += 100ms;
        }
    }
    return us;
}

std::vector<double> trips(const KeyPath& path, int count) {
    std::vector<double> us;
    for (int i = 0; i < count; ++i)
        if (double trip = key_trip(path); trip >= 0)
            us.push_back(trip);
    return us;
}

// A (on its Xvfb) at B's left and B at A's right, A logging its crossings.
void pair_side_by_side(Device& ana, Device& bia) {
    ana.pair_with(bia, {Edge::Right, 0.5, std::nullopt, std::nullopt, 1000});
    bia.pair_with(ana, {Edge::Left, 0.5, std::nullopt, std::nullopt, 1000});
    ana.extra_env["KIV_DEBUG"] = "1";
}

struct Daemons {
    std::optional<Child> ana, bia;
};

// Runs both daemons on the test hosts until they met and A captures; false (said why) otherwise.
bool start_daemons(const NetHosts& hosts, const Device& ana, const Device& bia, Daemons& daemons) {
    daemons.ana.emplace(hosts.in(1, {kiv::test::kiv_bin(), "run"}), ana.env());
    daemons.bia.emplace(hosts.in(2, {kiv::test::kiv_bin(), "run"}), bia.env());
    if (daemons.ana->wait_for("conectado a Bia\n", 30s) &&
        daemons.bia->wait_for("conectado a Ana\n", 30s) &&
        kiv::test::eventually([&] { return ana.status().capturing; }))
        return true;
    fmt::print("the daemons did not meet\n{}{}", daemons.ana->output(), daemons.bia->output());
    return false;
}

// A's pointer pushed across its right edge until B is controlled; false (said why) otherwise.
bool take_control(kiv::test::SimulatedUser& user, const Daemons& daemons) {
    if (kiv::test::cross_right_edge(user, *daemons.ana, EDGE_X, ROW) &&
        daemons.bia->wait_for("← teclado e mouse de Ana"))
        return true;
    fmt::print("A did not take control of B\n{}{}", daemons.ana->output(), daemons.bia->output());
    return false;
}

void print_cpu(const std::string& name, const Daemons& daemons) {
    fmt::print("{} CPU time: A {:.0f} ms, B {:.0f} ms\n", name, cpu_ms(daemons.ana->pid()),
               cpu_ms(daemons.bia->pid()));
}

void x11_rows(const NetHosts& hosts) {
    if (!kiv::test::have_xvfb()) {
        fmt::print("X11: skipped (Xvfb não instalado)\n");
        return;
    }
    kiv::test::X11Device ana("Ana", "maquina-ana", SCREEN), bia("Bia", "maquina-bia", SCREEN);
    pair_side_by_side(ana.device, bia.device);
    kiv::test::SimulatedUser user(ana.server);
    std::vector<double> floor;
    {
        kiv::test::RawListener on_a(ana.server);
        floor = trips(typed_to_x(user, on_a), FLOOR_KEYS);
    }
    Daemons daemons;
    if (!start_daemons(hosts, ana.device, bia.device, daemons) || !take_control(user, daemons))
        return;
    kiv::test::RawListener on_b(bia.server);
    for (int hz : {125, 1000})
        print_row(fmt::format("X11 daemons, moves {} Hz", hz),
                  keys_while_moving(user, typed_to_x(user, on_b), hz));
    print_row("floor: X server (A to A)", floor);
    print_cpu("X11", daemons);
}

// The same keys typed on A's Xvfb while its daemon controls B's on the surrounding GNOME
// compositor, received by a Wayland client there (stamped by the client), beside the
// compositor's own floor: keys of a remote-desktop session straight to that client.
void gnome_rows(const NetHosts& hosts, const kiv::test::Env& gnome) {
    kiv::test::WaylandWindow window(gnome, 0, "336699", true);
    if (!window.wait_ready()) {
        fmt::print("GNOME: the Wayland client did not show\n{}", window.output());
        return;
    }
    kiv::test::X11Device ana("Ana", "maquina-ana", SCREEN);
    Device bia("Bia", "maquina-bia", std::vector<kiv::input::Rect>{});
    pair_side_by_side(ana.device, bia);
    bia.extra_env = gnome;
    bia.extra_env["KIV_TEST_INPUT"] = "";
    bia.extra_env["DISPLAY"] = "";
    kiv::test::SimulatedUser user(ana.server);
    Daemons daemons;
    if (!start_daemons(hosts, ana.device, bia, daemons))
        return;
    auto keyboard = kiv::test::focus_with_first_key(kiv::gnome::compositor(), window);
    if (!keyboard)
        return;
    WaylandKeys received(window);
    auto arrival = [&](bool down) { return received.arrival(down); };
    auto floor = trips({[&](bool down) { keyboard->key(EVDEV_A, down); }, arrival}, FLOOR_KEYS);
    if (!take_control(user, daemons))
        return;
    for (int hz : {125, 1000})
        print_row(
            fmt::format("GNOME daemons, moves {} Hz", hz),
            keys_while_moving(user, {[&](bool down) { user.key(KEY_A, down); }, arrival}, hz));
    print_row("floor: GNOME (session to app)", floor);
    print_cpu("GNOME", daemons);
}

// The user's keys and moves in a gnome-shell, whose daemon controls B's on an Xvfb through the
// program's shell extension, read by an XI2 listener on B's server. A remote-desktop session
// stands for the user's mouse and keyboard; a move goes MOVE_STEP pixels right or left in turn.
void gnome_controller_rows(const NetHosts& hosts) {
    if (!kiv::test::have_gnome_shell() || !kiv::test::have_xvfb()) {
        fmt::print("GNOME controller: skipped (gnome-shell ou Xvfb não instalados)\n");
        return;
    }
    std::optional<kiv::test::ShellUser> shell;
    try {
        shell.emplace("1920x1080",
                      std::vector{std::filesystem::canonical(kiv::test::kiv_bin()).string()});
    } catch (const std::exception& e) {
        fmt::print("GNOME controller: {}\n", e.what());
        return;
    }
    Device ana("Ana", "maquina-ana", std::vector<kiv::input::Rect>{});
    kiv::test::X11Device bia("Bia", "maquina-bia", SCREEN);
    ana.extra_env = shell->session().env();
    ana.extra_env["KIV_TEST_INPUT"] = "";
    ana.extra_env["DISPLAY"] = "";
    // B's daemon is on its X server only, whatever session this process is in now.
    for (const char* name : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "DBUS_SESSION_BUS_ADDRESS"})
        bia.device.extra_env[name] = "";
    pair_side_by_side(ana, bia.device);
    Daemons daemons;
    if (!start_daemons(hosts, ana, bia.device, daemons))
        return;
    auto& hands = shell->hands();
    bool crossed = kiv::test::eventually([&] {
        hands.move_to(SCREEN.w - 20, ROW);
        for (int i = 0; i < 8; ++i)
            hands.move_by(10, 0);
        return daemons.bia->wait_for("← teclado e mouse de Ana", 500ms);
    });
    if (!crossed) {
        fmt::print("GNOME controller: A did not take control of B\n{}", daemons.ana->output());
        return;
    }
    kiv::test::RawListener on_b(bia.server);
    (void)on_b.drain();
    print_row(
        "GNOME controller, keys",
        trips({[&](bool down) { hands.key(EVDEV_A, down); }, x_key_arrival(on_b)}, FLOOR_KEYS));
    std::vector<double> moves;
    for (int i = 0; i < FLOOR_KEYS; ++i) {
        const double start = now_us();
        hands.move_by(i % 2 ? -MOVE_STEP : MOVE_STEP, 0);
        while (auto seen = on_b.next(2s)) {
            if (seen->type == XI_RawMotion) {
                moves.push_back(now_us() - start);
                break;
            }
        }
    }
    print_row("GNOME controller, moves", moves);
    print_cpu("GNOME controller", daemons);
    fmt::print("goal (GNOME controller): p50 ≤ 5000 µs, p99 ≤ 20000 µs\n");
}

}  // namespace

int main(int argc, char** argv) {
    const bool x11 = argc > 1 && std::string_view(argv[1]) == "--x11";
    const auto gnome = kiv::test::leave_surrounding_gnome();
    if (!kiv::test::is_root()) {
        fmt::print("input_latency: skipped (os hosts de teste precisam de root)\n");
        return 0;
    }
    NetHosts hosts(2);
    if (!hosts.ready()) {
        fmt::print("input_latency: skipped ({})\n", hosts.problem());
        return 0;
    }
    Device ana("Ana", "maquina-ana", {{0, 0, 1920, 1080}});
    Device bia("Bia", "maquina-bia", {{0, 0, 1920, 1080}});
    ana.pair_with(bia, {Edge::Right, 0.5, std::nullopt, std::nullopt, 1000});
    bia.pair_with(ana, {Edge::Left, 0.5, std::nullopt, std::nullopt, 1000});
    Child ana_run(hosts.in(1, {kiv::test::kiv_bin(), "run"}), ana.env());
    Child bia_run(hosts.in(2, {kiv::test::kiv_bin(), "run"}), bia.env());
    if (!ana_run.wait_for("conectado a Bia\n", 30s) ||
        !kiv::test::eventually([&] { return ana.status().capturing; })) {
        fmt::print("input_latency: the daemons did not meet\n{}", ana_run.output());
        return 1;
    }
    Tap tap(ana);
    auto detached = [&] {
        return std::ranges::any_of(log_of(ana), [](const Line& l) { return l.what == "detach"; });
    };
    if (!kiv::test::eventually([&] {
            tap.feed(R"({"kind":"motion","x":1919,"y":540,"dx":10,"dy":0})");
            return detached();
        })) {
        fmt::print("input_latency: no crossing\n");
        return 1;
    }
    fmt::print("{:<28} {:>9} {:>9} {:>9} {:>6} {:>14}\n", "row (keys, capture→inject)", "p50 µs",
               "p99 µs", "max µs", "keys", "moves merged");
    double p99_fast = 0;
    for (int hz : {125, 1000}) {
        auto row = measure(ana, bia, tap, hz);
        p99_fast = percentile(row.key_us, 0.99);
        const double merged =
            row.moves_fed ? 1.0 - double(row.moves_posted) / double(row.moves_fed) : 0;
        fmt::print("{:<28} {:>9.0f} {:>9.0f} {:>9.0f} {:>6} {:>13.1f}%\n",
                   fmt::format("daemons, moves at {} Hz", hz), percentile(row.key_us, 0.5),
                   percentile(row.key_us, 0.99), percentile(row.key_us, 1.0), row.key_us.size(),
                   100 * merged);
    }
    auto floor = tcp_round_trips(hosts, ana.home / "tcp.txt");
    print_row("floor: TCP round trip", floor);
    print_row("floor: channel, one way", channel_one_way(hosts, ana, bia));
    fmt::print("CPU time: A {:.0f} ms, B {:.0f} ms\n", cpu_ms(ana_run.pid()),
               cpu_ms(bia_run.pid()));
    fmt::print("ratio of the daemons' p99 (1000 Hz) to the TCP round trip's p99: {:.1f}\n",
               percentile(floor, 0.99) > 0 ? p99_fast / percentile(floor, 0.99) : 0);
    fmt::print("goal: p99 of the daemons ≤ 1000 µs\n");
    if (x11) {
        ana_run.signal(SIGTERM);
        bia_run.signal(SIGTERM);
        (void)ana_run.wait();
        (void)bia_run.wait();
        x11_rows(hosts);
        gnome_controller_rows(hosts);
        if (gnome)
            gnome_rows(hosts, *gnome);
        else
            fmt::print("GNOME: skipped (run the benchmark inside scripts/gnome run)\n");
    }
    return 0;
}
