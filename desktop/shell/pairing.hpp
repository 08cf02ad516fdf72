// The shell's glue around the core's pairing: the pages start a run, answer its confirmation
// question and cancel it; a worker thread runs the core's pairing, and every step reaches all
// windows as the event "pareamento". At most one run is current.
#pragma once

#include <chrono>

#include "pair/pair.hpp"
#include "shell/invoke.hpp"
#include "shell/shared.hpp"

namespace tessaloom {

// Starts a run unless one is in progress; while one is, repeats its last step to the pages.
void start_pairing(const Context& context);
// Gives `yes` to the question the current run waits on; nothing when none waits.
void answer_pairing(Shared& shared, bool yes);

// What the worker hands the core; tests shorten the waits and replace the search.
struct PairingSetup {
    kiv::pair::Options options;
    std::chrono::milliseconds search_timeout = kiv::pair::SEARCH_TIMEOUT;
    std::chrono::milliseconds question_timeout = std::chrono::seconds(180);
};
PairingSetup& pairing_setup();

}  // namespace tessaloom
