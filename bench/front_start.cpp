// The front end's start against a real daemon: CPU time (user + system) and peak memory of
// `kiv status`, `kiv peers` and `kiv events` (stopped with SIGINT after a short while), each the
// median of RUNS, beside starting /bin/true in the same run; and the memory of the daemon, idle
// after it answered. Each figure is printed beside its floor and its goal: a busy machine makes
// them worse, never a failure (only a command that fails is one). `bench_front_start [KIV]`
// measures another `kiv` than this build's, to compare.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/support.hpp"

namespace {

using namespace std::chrono_literals;

constexpr int RUNS = 20;
constexpr double CPU_GOAL = 3.0;      // times the floor
constexpr double MEMORY_GOAL = 10.0;  // MB, each command's peak
constexpr double DAEMON_GOAL = 20.0;  // MB, the idle daemon
constexpr auto EVENTS_TIME = 300ms;
constexpr auto IDLE_TIME = 2s;

[[noreturn]] void give_up(const std::string& what) {
    fmt::print(stderr, "bench_front_start: {}\n", what);
    std::exit(1);
}

struct Cost {
    double cpu_ms = 0;
    double peak_mb = 0;
};

// A figure of /proc/PID/status given in kB ("VmRSS:", "VmHWM:"), in MB; 0 when it is missing.
double status_mb(pid_t pid, std::string_view field) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field))
            return std::strtod(line.c_str() + field.size(), nullptr) / 1024;
    }
    return 0;
}

// Runs argv with its output discarded, sending SIGINT after `stop_after` when given, and returns
// what it cost; a command that fails ends the benchmark. The peak is read while the process,
// traced, is held at its end: a child's maximum in getrusage also counts the size of the process
// it was started from. The child is a vfork: a copy of this process, which maps over a hundred
// libraries, would charge the command with making and dropping that copy.
Cost cost_of(const std::vector<std::string>& argv, std::chrono::milliseconds stop_after = 0ms) {
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = ::vfork();
    if (pid < 0)
        give_up("vfork failed");
    if (pid == 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        // Started from a background job, SIGINT comes ignored and `kiv events` would never stop.
        ::signal(SIGINT, SIG_DFL);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(null);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);  // held where it starts the program
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
    ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    if (stop_after > 0ms) {
        std::this_thread::sleep_for(stop_after);
        ::kill(pid, SIGINT);
    }
    double peak = 0;
    while (::wait4(pid, &status, 0, &usage) == pid && WIFSTOPPED(status)) {
        int deliver = 0;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8)))
            peak = status_mb(pid, "VmHWM:");
        else
            deliver = WSTOPSIG(status);
        ::ptrace(PTRACE_CONT, pid, nullptr, deliver);
    }
    const bool stopped = stop_after > 0ms && WIFSIGNALED(status) && WTERMSIG(status) == SIGINT;
    if (!stopped && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        give_up(fmt::format("{} {} failed", argv[0], argv.size() > 1 ? argv[1] : ""));
    auto ms = [](timeval t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return {ms(usage.ru_utime) + ms(usage.ru_stime), peak};
}

struct Command {
    std::vector<std::string> argv;
    std::chrono::milliseconds stop_after = 0ms;
};

// The median of RUNS runs of each command, CPU time and peak memory taken apart. The commands take
// turns, run after run: a load that changes meanwhile weighs on each of them, the floor with them.
std::vector<Cost> median_costs(const std::vector<Command>& commands) {
    std::vector<std::vector<double>> cpu(commands.size());
    std::vector<std::vector<double>> peak(commands.size());
    for (int i = 0; i < RUNS; ++i) {
        for (std::size_t c = 0; c < commands.size(); ++c) {
            auto cost = cost_of(commands[c].argv, commands[c].stop_after);
            cpu[c].push_back(cost.cpu_ms);
            peak[c].push_back(cost.peak_mb);
        }
    }
    auto median = [](std::vector<double>& values) {
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        return values[values.size() / 2];
    };
    std::vector<Cost> costs;
    for (std::size_t c = 0; c < commands.size(); ++c)
        costs.push_back({median(cpu[c]), median(peak[c])});
    return costs;
}

std::string load_average() {
    std::ifstream load("/proc/loadavg");
    std::string one, five, fifteen;
    load >> one >> five >> fifteen;
    return fmt::format("{} {} {}", one, five, fifteen);
}

bool daemon_answers(const std::string& kiv) {
    return kiv::test::run({kiv, "status"}, {}, {}, 10s).exit_code == 0;
}

}  // namespace

int main(int argc, char** argv) {
    kiv::test::TempDir home;
    kiv::test::ScopedEnv home_env("KIV_HOME", home.path().string());
    kiv::test::ScopedEnv mdns_env("KIV_MDNS_INTERFACES", "lo");
    const std::string kiv = argc > 1 ? argv[1] : kiv::test::kiv_bin();
    kiv::test::Child daemon({kiv, "run"});
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!daemon_answers(kiv)) {
        if (std::chrono::steady_clock::now() > deadline)
            give_up("the daemon did not answer:\n" + daemon.output());
        std::this_thread::sleep_for(100ms);
    }

    fmt::print("load average before: {}\n", load_average());
    std::this_thread::sleep_for(IDLE_TIME);
    fmt::print("{:<14} rss {:6.1f} MB                     (goal {:.0f} MB)\n", "daemon idle",
               status_mb(daemon.pid(), "VmRSS:"), DAEMON_GOAL);
    const char* names[] = {"status", "peers", "events"};
    const auto costs = median_costs(
        {{{"/bin/true"}}, {{kiv, names[0]}}, {{kiv, names[1]}}, {{kiv, names[2]}, EVENTS_TIME}});
    const Cost& floor = costs[0];
    fmt::print("{:<14} cpu {:6.2f} ms             peak {:5.1f} MB  (the floor)\n", "/bin/true",
               floor.cpu_ms, floor.peak_mb);
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const Cost& cost = costs[i + 1];
        fmt::print(
            "kiv {:<10} cpu {:6.2f} ms ({:4.1f}x, goal {:.0f}x)  peak {:5.1f} MB (goal {:.0f} "
            "MB)\n",
            names[i], cost.cpu_ms, cost.cpu_ms / std::max(floor.cpu_ms, 0.001), CPU_GOAL,
            cost.peak_mb, MEMORY_GOAL);
    }

    fmt::print("load average after: {}\n", load_average());
    daemon.signal(SIGTERM);
    daemon.wait();
    return 0;
}
