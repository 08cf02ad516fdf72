// kiv pair: pairs with another device in pairing mode. Each step goes to standard output as one
// line of JSON as it happens; the question whether the code matches goes to the terminal, with
// the other device's short identifier beside the code. --yes / --no answer it for scripts.
// Ctrl-C cancels the search, or refuses the code while it is being asked.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>

#include "commands.hpp"
#include "identity.hpp"
#include "pair/pair.hpp"
#include "text.hpp"

namespace kiv::cli {
namespace {

std::atomic<bool> cancelled{false};

extern "C" void on_interrupt(int) {
    cancelled.store(true);
}

// Without SA_RESTART, so that a read of the answer ends at once with EINTR.
void cancel_on_interrupt() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

struct Options {
    std::optional<bool> answer;
    std::chrono::seconds timeout = pair::SEARCH_TIMEOUT;
};

std::optional<Options> parse(Args args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        if ((flag == "--yes" || flag == "--no") && !options.answer) {
            options.answer = flag == "--yes";
        } else if (flag == "--timeout" && i + 1 < args.size()) {
            const std::string& text = args[++i];
            unsigned seconds = 0;
            auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
            if (error != std::errc{} || end != text.data() + text.size() || seconds == 0)
                return std::nullopt;
            options.timeout = std::chrono::seconds(seconds);
        } else {
            return std::nullopt;
        }
    }
    return options;
}

void print_step(const pair::Step& step) {
    std::printf("%s\n", pair::step_to_json(step).c_str());
    std::fflush(stdout);
}

// One line from the terminal; nothing at its end, on an error, when interrupted, or when no
// answer came in time (the other device stops waiting for ours just as long).
std::optional<std::string> read_line() {
    std::string line;
    char c = 0;
    auto until = std::chrono::steady_clock::now() + pair::ANSWER_TIMEOUT;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd input{STDIN_FILENO, POLLIN, 0};
        int ready = ::poll(&input, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR && !cancelled.load())
            continue;
        if (ready <= 0)
            return std::nullopt;
        ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR && !cancelled.load())
            continue;
        if (got <= 0)
            return std::nullopt;
        if (c == '\n')
            return line;
        line += c;
    }
}

bool is_yes(const std::string& answer) {
    return answer == "s" || answer == "sim" || answer == "S" || answer == "Sim" || answer == "y" ||
           answer == "yes";
}

bool ask(const pair::Candidate& candidate, std::optional<bool> answer) {
    std::fprintf(stderr, "código %s com \"%s\" (%s)", candidate.code.c_str(),
                 text::escape_control(candidate.name).c_str(),
                 identity::short_id(candidate.id).c_str());
    if (answer) {
        std::fprintf(stderr, ": %s\n", *answer ? "aceito" : "recusado");
        return *answer;
    }
    std::fputs(" — é o mesmo código do outro aparelho? [s/N] ", stderr);
    std::fflush(stderr);
    auto line = read_line();
    return line && is_yes(*line);
}

int run_pairing(Args args) {
    auto options = parse(args);
    if (!options)
        return usage_error("uso: kiv pair [--yes | --no] [--timeout SEGUNDOS]");
    auto identity = identity::Identity::load_or_create();
    if (!identity)
        return failed(identity.error());
    cancel_on_interrupt();
    auto confirm = [&](const pair::Candidate& candidate) {
        return ask(candidate, options->answer);
    };
    auto paired = pair::pair_with(*identity, confirm, print_step, cancelled, options->timeout);
    return paired ? 0 : 1;
}

const Registration pair_registration(
    {"pair", "pair [--yes|--no] [--timeout S]  pareia com outro aparelho em modo de pareamento",
     run_pairing});

}  // namespace
}  // namespace kiv::cli
