// Per-call time of the pages' refresh commands (`estado`, `info`, `som`) through the headless
// dispatcher beside calling their writers directly, with 0, 16 and 64 paired peers, in a
// temporary configuration folder. Targets: the dispatcher adds at most 10 % at 64 peers, and
// the three calls of one page refresh take under 2 ms together.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "audio/activity.hpp"
#include "audio/settings.hpp"
#include "daemon/daemon.hpp"
#include "identity.hpp"
#include "peers.hpp"
#include "say.hpp"
#include "shell/commands.hpp"
#include "shell/headless_host.hpp"
#include "shell/records.hpp"
#include "shell/shared.hpp"
#include "update/prefs.hpp"
#include "update/status.hpp"

#include "per_call.hpp"

namespace {

using namespace tessaloom;

using bench::microseconds_per_call;

void add_peers(std::size_t count, const std::filesystem::path& home) {
    for (std::size_t i = 0; i < count; ++i) {
        auto peer = kiv::identity::Identity::generate(home / fmt::format("p{}.json", i),
                                                      fmt::format("Par {}", i), std::nullopt);
        if (!peer || !kiv::identity::save_peer({peer->public_key, peer->name, "linux"}))
            std::abort();
    }
}

}  // namespace

int main() {
    auto home = std::filesystem::temp_directory_path() / fmt::format("bench-shell-{}", getpid());
    std::filesystem::create_directories(home);
    setenv("KIV_HOME", home.c_str(), 1);
    setenv("KIV_DOWNLOADS", (home / "recebidos").c_str(), 1);
    auto own = kiv::identity::Identity::generate(home / "identity.json", "Mesa", std::nullopt);
    if (!own)
        std::abort();
    auto state = std::make_shared<kiv::daemon::State>(
        *own, 0, kiv::chan::channel<kiv::daemon::IncomingClip>().first, kiv::settings::Settings{},
        std::nullopt, std::nullopt, kiv::daemon::Timing{});
    HeadlessHost host;
    Context context{std::make_shared<Shared>(kiv::daemon::Daemon(state)), host};

    std::printf("%-6s %-7s %12s %12s %8s\n", "peers", "command", "direct µs", "dispatch µs",
                "ratio");
    std::size_t paired = 0;
    for (std::size_t peers : {0u, 16u, 64u}) {
        add_peers(peers - paired, home);
        paired = peers;
        const std::pair<const char*, std::function<void()>> writers[] = {
            {"estado", [&] { (void)kiv::daemon::status_json(context.shared->daemon.status()); }},
            {"info",
             [&] {
                 (void)info_json({kiv::log_path().string(), (home / "recebidos").string(), true,
                                  false, host.start_at_login().value_or(false),
                                  kiv::update::state(), kiv::update::auto_update()});
             }},
            {"som", [] { (void)sound_json(kiv::audio::load_settings(), kiv::audio::activity()); }},
        };
        double refresh = 0;
        for (const auto& [name, direct] : writers) {
            double alone = microseconds_per_call(direct);
            double dispatched = microseconds_per_call(
                [&, name = name] { (void)dispatch_and_wait(context, name, "{}", "main"); });
            refresh += dispatched;
            std::printf("%-6zu %-7s %12.1f %12.1f %8.3f\n", peers, name, alone, dispatched,
                        dispatched / alone);
        }
        std::printf("%-6zu refresh (three calls) %.1f µs\n", peers, refresh);
    }
    std::filesystem::remove_all(home);
    return 0;
}
