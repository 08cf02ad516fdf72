// The shell's shared state, one per process, created once the daemon runs: the core's handle,
// the phone-mirror windows, the pairing run in progress and the quit flag. Command handlers,
// window and tray callbacks and the setup step all reach it through one reference.
#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <string>

#include "daemon/daemon.hpp"
#include "guarded.hpp"

namespace tessaloom {

// A phone's mirror window (filled in by the phone-mirror windows).
struct PhoneEntry {
    std::string label;
};

// A pairing run in progress (filled in by the pairing bridge).
struct PairingRun {};

struct Shared {
    explicit Shared(kiv::daemon::Daemon running) : daemon(std::move(running)) {}

    kiv::daemon::Daemon daemon;
    kiv::Guarded<std::map<std::string, PhoneEntry>> phones;
    kiv::Guarded<std::optional<PairingRun>> pairing;
    // Set once the program has decided to end; never cleared.
    std::atomic<bool> quitting{false};
};

// Cancels the pairing run in progress, if any (a no-op until the pairing bridge exists).
void cancel_pairing(Shared& shared);

}  // namespace tessaloom
