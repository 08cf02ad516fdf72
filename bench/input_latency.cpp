// Keyboard latency from one machine's capture to the other's injection, one way: two `kiv run`
// daemons (test build, file-backed input stand-ins) on two test hosts. A's tap is fed a crossing,
// then Moves at 125 Hz and at 1000 Hz with a key press every 100 ms. A key's latency is B's
// posted stamp minus A's stamp of the tap line, both CLOCK_MONOTONIC on this machine. Moves are
// counted, not timed: the share merged on the way is printed. A's stamp is taken when its tap
// callback returned, so the figures leave out the tap's own handling. Needs root for the test
// hosts.
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "support/live_device.hpp"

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

}  // namespace

int main() {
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
    for (int hz : {125, 1000}) {
        auto row = measure(ana, bia, tap, hz);
        const double merged =
            row.moves_fed ? 1.0 - double(row.moves_posted) / double(row.moves_fed) : 0;
        fmt::print("{:<28} {:>9.0f} {:>9.0f} {:>9.0f} {:>6} {:>13.1f}%\n",
                   fmt::format("daemons, moves at {} Hz", hz), percentile(row.key_us, 0.5),
                   percentile(row.key_us, 0.99), percentile(row.key_us, 1.0), row.key_us.size(),
                   100 * merged);
    }
    fmt::print("goal: p99 of the daemons ≤ 1000 µs\n");
    return 0;
}
