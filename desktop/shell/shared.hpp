// The shell's shared state, one per process, created once the daemon runs: the core's handle,
// the phone-mirror windows, the pairing run in progress and the quit flag. Command handlers,
// window and tray callbacks and the setup step all reach it through one reference.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "chan.hpp"
#include "daemon/daemon.hpp"
#include "guarded.hpp"
#include "mirror/mirror.hpp"
#include "pair/step.hpp"
#include "shell/host.hpp"

namespace tessaloom {

// A mirrored phone: its last screen info and the byte channel of its window's page, if attached.
struct PhoneEntry {
    kiv::mirror::Info info;
    std::shared_ptr<PageChannel> channel;
    // The page fell behind: frames are dropped up to the next keyframe.
    bool skipping_to_keyframe = false;
    // When its session opened, in order: of two phones sharing a window label, the later one
    // owns the window.
    std::uint64_t opened = 0;
};

// One pairing run, shared by the shell state, its worker thread and the core's callbacks.
struct PairingRun {
    std::atomic<bool> cancel{false};
    // The sending end of the confirmation question, only while the run waits for the user.
    kiv::Guarded<std::optional<kiv::chan::Sender<bool>>> answer;
    kiv::Guarded<std::optional<kiv::pair::Step>> last_step;
    // Set when the worker thread is done with the run and with the host it reports to.
    std::atomic<bool> ended{false};
};

struct Shared {
    explicit Shared(kiv::daemon::Daemon running) : daemon(std::move(running)) {}

    kiv::daemon::Daemon daemon;
    kiv::Guarded<std::map<std::string, PhoneEntry>> phones;
    // The current run. Its lock is taken before a run's own locks, never after.
    kiv::Guarded<std::shared_ptr<PairingRun>> pairing;
    // Set once the program has decided to end; never cleared.
    std::atomic<bool> quitting{false};
};

// Takes the current pairing run out, sets its cancel flag, answers a pending question no and
// waits a few seconds at most for its worker to end, so that no run reports to a host that is
// going away.
void cancel_pairing(Shared& shared);

}  // namespace tessaloom
