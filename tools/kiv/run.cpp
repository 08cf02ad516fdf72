// kiv run: the daemon in the foreground, logging on standard output, until SIGINT or SIGTERM.
// `--edge` places every peer without a placement at that edge of the local screens.
// `--esperar PID` (given by a relaunch after an update) first waits for that process to end.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "audio/activity.hpp"
#include "commands.hpp"
#include "daemon/daemon.hpp"
#include "daemon/local_control.hpp"
#include "daemon/update_requests.hpp"
#include "program_version.hpp"
#ifdef KIV_TEST_HOOKS
#include "shell/invoke_route.hpp"
#include "shell/shared.hpp"
#endif
#include "say.hpp"
#include "update/install.hpp"

namespace kiv::cli {
namespace {

#ifdef KIV_TEST_HOOKS
// Test builds let tests shorten the daemon's time limits through the environment.
template <class T>
void shorten_from_env(const char* variable, T& value) {
    const char* text = std::getenv(variable);
    if (!text)
        return;
    long long number = 0;
    std::string_view digits(text);
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error == std::errc() && end == digits.data() + digits.size() && number > 0)
        value = T(number);
}

daemon::Timing timing() {
    daemon::Timing timing;
    shorten_from_env("KIV_TEST_SESSION_SILENCE_MS", timing.session_silence);
    shorten_from_env("KIV_TEST_MAINTENANCE_MS", timing.maintenance_interval);
    shorten_from_env("KIV_TEST_HANDSHAKE_MS", timing.handshake_deadline);
    shorten_from_env("KIV_TEST_MAX_PENDING", timing.max_pending);
    shorten_from_env("KIV_TEST_MAX_CONNECTIONS", timing.max_connections);
    return timing;
}

void shorten_audio_limits() {
    audio::Limits limits;
    shorten_from_env("KIV_TEST_AUDIO_SILENCE_MS", limits.silence);
    shorten_from_env("KIV_TEST_AUDIO_RETRY_MS", limits.retry_after_failure);
    shorten_from_env("KIV_TEST_AUDIO_CALL_BACK_MS", limits.call_back_wait);
    shorten_from_env("KIV_TEST_AUDIO_START_MS", limits.start_wait);
    audio::set_limits(limits);
}
#else
daemon::Timing timing() {
    return {};
}

void shorten_audio_limits() {}
#endif

constexpr const char* USAGE = "uso: kiv run [--edge left|right|top|bottom] [--esperar PID]";

struct RunOptions {
    std::optional<settings::Edge> edge;
    std::vector<std::string> kept;  // given again to a daemon relaunched after an update
};

// "--esperar PID" and "--edge left|right|top|bottom", each at most once, in any order.
std::optional<RunOptions> parse_options(Args args) {
    RunOptions options;
    bool waited = false;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size())
            return std::nullopt;
        if (args[i] == "--esperar" && !waited) {
            waited = true;
        } else if (args[i] == "--edge" && !options.edge) {
            options.edge = settings::edge_named(args[i + 1]);
            if (!options.edge)
                return std::nullopt;
            options.kept = {args[i], args[i + 1]};
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// After an update's answer has gone out, this daemon ends as if asked to (SIGTERM, which `kiv run`
// waits for); the relaunched one, given the same options, waits for it to be gone.
daemon::local::Extension relaunching_extension(std::vector<std::string> kept) {
    return daemon::local::update_extension({
        std::string(version()),
        [kept](const std::filesystem::path& bundle) {
            return update::relaunch(bundle, kept, {"run"});
        },
        [] { ::kill(::getpid(), SIGTERM); },
    });
}

int run(Args args) {
    auto options = parse_options(args);
    if (!options)
        return usage_error(USAGE);
    // The previous instance's socket and ports must be free before anything starts.
    update::wait_previous();
    // Blocked before any daemon thread exists, so only sigwait below receives them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    shorten_audio_limits();
    set_program_version(version());
    auto daemon = daemon::start(options->edge, timing());
    if (!daemon) {
        say(daemon.error().chain());
        return 1;
    }
    // Settled before the control socket answers, so whoever sees this program answer sees the
    // update finished.
    (void)update::after_start(std::string(version()));
#ifdef KIV_TEST_HOOKS
    // Page commands through a host without a display, for scripts.
    tessaloom::ScriptedHost host;
    tessaloom::InvokeRoute route;
    auto extension = route.extension(relaunching_extension(options->kept));
#else
    auto extension = relaunching_extension(options->kept);
#endif
    auto control = daemon::local::Server::start(*daemon, {}, extension);
    if (!control) {
        daemon->stop();
        say(control.error().chain());
        say_flush();
        std::_Exit(1);
    }
#ifdef KIV_TEST_HOOKS
    route.attach(tessaloom::Context{std::make_shared<tessaloom::Shared>(*daemon), host});
#endif
    int received = 0;
    sigwait(&stop_signals, &received);
    control->reset();
    daemon->stop();
    say("kiv parou");
    say_flush();
    // The daemon's threads still run: leave without destroying what they use.
    std::_Exit(0);
}

const Registration run_registration(
    {"run",
     "run [--edge left|right|top|bottom] [--esperar PID]  o daemon em "
     "primeiro plano",
     run});

}  // namespace
}  // namespace kiv::cli
