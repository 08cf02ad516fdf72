#include "shell/pairing.hpp"

#include <chrono>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "identity.hpp"
#include "thread.hpp"

namespace tessaloom {
namespace {

using kiv::pair::Step;
using namespace std::chrono_literals;

// A cancelled run notices within a search tick; a run in the middle of its exchange with the
// other device may take up to its network time-outs.
constexpr auto WORKER_END_WAIT = 5s;

bool in_progress(const std::optional<Step>& step) {
    return !step || std::holds_alternative<Step::Searching>(step->value) ||
           std::holds_alternative<Step::Found>(step->value) ||
           std::holds_alternative<Step::Waiting>(step->value);
}

void report(Host& host, PairingRun& run, const Step& step) {
    run.last_step.set(step);
    host.emit_all("pareamento", kiv::pair::step_to_json(step));
}

// Only the first answer to a question counts: the sending end is taken out.
void give_answer(PairingRun& run, bool yes) {
    run.answer.with([yes](std::optional<kiv::chan::Sender<bool>>& sender) {
        if (sender)
            (void)sender->send(yes);
        sender.reset();
    });
}

// Opens the question before the page hears of the code: an answer given the moment the code
// shows must count, even while this thread has not yet come to wait for it.
kiv::chan::Receiver<bool> open_question(PairingRun& run) {
    auto [sender, receiver] = kiv::chan::channel<bool>();
    run.answer.set(std::move(sender));
    return std::move(receiver);
}

// A run cancelled before its question came is answered no at once: nobody could answer it.
bool confirm(PairingRun& run, std::optional<kiv::chan::Receiver<bool>>& question) {
    if (!question || run.cancel.load())
        return false;
    auto said = question->recv_timeout(pairing_setup().question_timeout);
    return said && *said && !run.cancel.load();
}

// A run whose identity cannot load ends as failed, so the page stops searching and a later
// start makes a new run.
void pairing_worker(Context context, std::shared_ptr<PairingRun> run) {
    auto identity = kiv::identity::Identity::load_or_create();
    if (!identity) {
        std::fprintf(stderr, "%s\n", identity.error().text().c_str());
        report(context.host, *run, Step{Step::Failed{identity.error().text()}});
        return;
    }
    const PairingSetup setup = pairing_setup();
    std::optional<kiv::chan::Receiver<bool>> question;
    (void)kiv::pair::pair_with(
        *identity, [&](const kiv::pair::Candidate&) { return confirm(*run, question); },
        [&](const Step& step) {
            if (std::holds_alternative<Step::Found>(step.value))
                question = open_question(*run);
            report(context.host, *run, step);
        },
        run->cancel, setup.search_timeout, setup.options);
}

}  // namespace

void start_pairing(const Context& context) {
    auto started = context.shared->pairing.with([&context](std::shared_ptr<PairingRun>& current) {
        if (current && !current->cancel.load()) {
            bool busy = current->last_step.with([&context](std::optional<Step>& step) {
                if (!in_progress(step))
                    return false;
                if (step)
                    context.host.emit_all("pareamento", kiv::pair::step_to_json(*step));
                return true;
            });
            if (busy)
                return std::shared_ptr<PairingRun>();
        }
        current = std::make_shared<PairingRun>();
        return current;
    });
    if (!started)
        return;
    auto spawned = kiv::spawn([context, started] {
        // However the worker ends, even by a panic.
        struct EndMark {
            PairingRun& run;
            ~EndMark() { run.ended.store(true); }
        } end_mark{*started};
        pairing_worker(context, started);
    });
    if (!spawned) {
        started->ended.store(true);
        report(context.host, *started, Step{Step::Failed{spawned.error().text()}});
    }
}

void answer_pairing(Shared& shared, bool yes) {
    shared.pairing.with([yes](std::shared_ptr<PairingRun>& current) {
        if (!current)
            return;
        give_answer(*current, yes);
    });
}

void cancel_pairing(Shared& shared) {
    auto cancelled = shared.pairing.with([](std::shared_ptr<PairingRun>& current) {
        if (current) {
            current->cancel.store(true);
            give_answer(*current, false);
        }
        return std::exchange(current, nullptr);
    });
    if (cancelled)
        (void)kiv::wait_until([&cancelled] { return cancelled->ended.load(); }, WORKER_END_WAIT);
}

PairingSetup& pairing_setup() {
    static PairingSetup setup;
    return setup;
}

}  // namespace tessaloom
