// Two `kiv run` daemons on test hosts, each with the file-backed input stand-in in its home: Ana
// with Bia placed to her right, Bia with Ana to her left. The test feeds each one's tap and reads
// what its stand-in logged.
#pragma once

#include <fstream>
#include <regex>
#include <sstream>

#include "support/live_device.hpp"

namespace kiv::test {

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One line of a stand-in's log.jsonl, reduced to what the checks compare.
struct Posted {
    std::string event;  // "pointer", "button", "key", "wheel"
    std::string line;
    bool down() const { return line.find("\"down\":true") != std::string::npos; }
    double number(const std::string& field) const {
        std::smatch m;
        std::regex pattern("\"" + field + "\":(-?[0-9.e+-]+)");
        return std::regex_search(line, m, pattern) ? std::stod(m[1]) : 0;
    }
};

struct Machine {
    Device device;
    std::filesystem::path folder() const { return device.home / "entrada"; }
    std::string log() const { return read_text(folder() / "log.jsonl"); }
    std::vector<Posted> posted() const {
        std::vector<Posted> out;
        std::istringstream lines(log());
        std::regex kind(
            "\"what\":\"posted\".*\"event\":\"([a-z]+)\"|\"event\":\"([a-z]+)\".*\"what\":"
            "\"posted\"");
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            if (std::regex_search(line, m, kind))
                out.push_back({m[1].matched ? m[1].str() : m[2].str(), line});
        }
        return out;
    }
    void feed(const std::string& line) const {
        std::ofstream tap(folder() / "tap", std::ios::app);
        tap << line << "\n";
    }
    void motion(int x, int dx, int dy) const {
        feed(fmt::format(R"({{"kind":"motion","x":{},"y":540,"dx":{},"dy":{}}})", x, dx, dy));
    }
    void key(int code, int hid, bool down) const {
        feed(fmt::format(R"({{"kind":"key","code":{},"hid":{},"down":{}}})", code, hid, down));
    }
    void left_button(bool down) const {
        feed(fmt::format(R"({{"kind":"button","which":"left","number":0,"down":{}}})", down));
    }
    std::size_t count(const std::string& what) const {
        std::size_t n = 0;
        const std::string text = log(), needle = "\"what\":\"" + what + "\"";
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++n;
        return n;
    }
    // What the machine's drag pasteboard holds now (written whole, then renamed into place).
    void drag_files(std::int64_t count, const std::vector<std::filesystem::path>& paths) const {
        std::string list;
        for (const auto& path : paths)
            list += (list.empty() ? "" : ",") + fmt::format("\"{}\"", path.string());
        write_file(folder() / "drag.json.novo",
                   fmt::format(R"({{"change_count":{},"paths":[{}]}})", count, list));
        std::filesystem::rename(folder() / "drag.json.novo", folder() / "drag.json");
    }
    // Every folder a drag writes into (temporary, Trash, received files) stays in the machine's
    // home, and it has no display.
    void keep_drags_at_home() {
        const auto& home = device.home;
        std::filesystem::create_directories(home / "tmp");
        device.extra_env["TMPDIR"] = (home / "tmp").string();
        device.extra_env["XDG_DATA_HOME"] = (home / "dados").string();
        device.extra_env["KIV_DOWNLOADS"] = (home / "recebidos").string();
        device.extra_env["DISPLAY"] = "";
    }
};

// Pushes against A's right edge until the cursor detaches.
inline bool cross(const Machine& a) {
    const auto detached = a.count("detach");
    return eventually([&] {
        a.motion(1919, 10, 0);
        return a.count("detach") > detached;
    });
}

// Pushes back against B's left edge until A's cursor is attached again.
inline bool push_back(const Machine& a) {
    const auto attached = a.count("attach");
    return eventually([&] {
        a.motion(1919, -40, 0);
        return a.count("attach") > attached;
    });
}

// Presses A's left button, starts a file drag of `paths` and pushes it across A's right edge.
inline bool drag_out(const Machine& a, const std::vector<std::filesystem::path>& paths) {
    // The press reads the count the drag is compared with, so the drag begins after it.
    const auto seen = a.count("verdict");
    a.left_button(true);
    if (!eventually([&] { return a.count("verdict") > seen; }))
        return false;
    a.drag_files(1, paths);
    return cross(a);
}

struct Pair {
    NetHosts hosts{2};
    Machine ana{Device("Ana", "maquina-ana", {{0, 0, 1920, 1080}})};
    Machine bia{Device("Bia", "maquina-bia", {{0, 0, 1280, 1024}})};
    std::optional<Child> ana_run, bia_run, ana_events, bia_events;

    bool start(bool armed = true) {
        ana.device.pair_with(bia.device,
                             {settings::Edge::Right, 0.5, std::nullopt, std::nullopt, 1000});
        bia.device.pair_with(ana.device,
                             {settings::Edge::Left, 0.5, std::nullopt, std::nullopt, 1000});
        ana.device.extra_env["KIV_DEBUG"] = "1";
        ana_run.emplace(hosts.in(1, {kiv_bin(), "run"}), ana.device.env());
        bia_run.emplace(hosts.in(2, {kiv_bin(), "run"}), bia.device.env());
        if (!ana_run->wait_for("conectado a Bia\n", std::chrono::seconds(30)) ||
            !bia_run->wait_for("conectado a Ana\n", std::chrono::seconds(30)))
            return false;
        // The event streams need the daemons' control sockets.
        ana_events.emplace(std::vector<std::string>{kiv_bin(), "events"}, ana.device.env());
        bia_events.emplace(std::vector<std::string>{kiv_bin(), "events"}, bia.device.env());
        if (!streaming(ana.device, *ana_events) || !streaming(bia.device, *bia_events))
            return false;
        return !armed || eventually([&] { return ana.device.status().capturing; });
    }
};

}  // namespace kiv::test
