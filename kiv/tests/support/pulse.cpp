#include "support/pulse.hpp"

#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

namespace kiv::test {

PulseServer::PulseServer(std::vector<NullSink> sinks) {
    const auto runtime = dir_ / "runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::create_directories(dir_ / "home");
    const auto socket = (dir_ / "native").string();
    address_ = "unix:" + socket;
    std::vector<std::string> argv{"env",
                                  "-u",
                                  "DISPLAY",
                                  "pulseaudio",
                                  "-n",
                                  "--daemonize=no",
                                  "--exit-idle-time=-1",
                                  "--disallow-exit",
                                  "--use-pid-file=no",
                                  "--log-target=stderr",
                                  "-L",
                                  fmt::format("module-native-protocol-unix socket={} "
                                              "auth-anonymous=1",
                                              socket)};
    for (const auto& sink : sinks) {
        argv.push_back("-L");
        argv.push_back(fmt::format("module-null-sink sink_name={} rate={} format={} channels={}",
                                   sink.name, sink.rate, sink.format, sink.channels));
    }
    argv.push_back("-L");
    argv.push_back("module-always-sink");
    server_ = std::make_unique<Child>(argv, Env{{"HOME", (dir_ / "home").string()},
                                                {"XDG_RUNTIME_DIR", runtime.string()},
                                                {"PULSE_RUNTIME_PATH", runtime.string()},
                                                {"XDG_CONFIG_HOME", (dir_ / "home").string()}});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(socket) && tool({"pactl", "info"}).exit_code == 0) {
            ready_ = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (ready_ && !sinks.empty())
        (void)tool({"pactl", "set-default-sink", sinks.front().name});
}

PulseServer::~PulseServer() = default;

std::string PulseServer::output() const {
    return server_->output();
}

Env PulseServer::env() const {
    return {{"PULSE_SERVER", address_}, {"HOME", (dir_ / "home").string()}};
}

Finished PulseServer::tool(std::vector<std::string> argv, std::chrono::milliseconds timeout) const {
    return run(argv, env(), {}, timeout);
}

}  // namespace kiv::test
