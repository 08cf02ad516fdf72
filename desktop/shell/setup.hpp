// The one-time setup once the event loop is ready: the tray icon, the core events forwarded to
// every window, the notice after an update, start at login repaired after a move, the
// update-notice thread, the hidden panel and the first window. Also the wake-up of the
// update-notice thread and the relaunch of a freshly installed copy.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "chan.hpp"
#include "error.hpp"
#include "events.hpp"
#include "shell/invoke.hpp"
#include "shell/texts.hpp"

namespace tessaloom {

// Fails when the tray icon or the panel cannot be made; start-up then ends.
kiv::Result<void> setup(const Context& context, bool background);

// Sends every core event to every window as the page event "kiv", until the subscription ends.
void forward_core_events(kiv::chan::Receiver<kiv::events::Event> events, Context context,
                         Language language);

// Wakes the update-notice thread: true to install as soon as an update is ready, false to check
// now. Nothing before setup.
void poke_update_thread(bool install);

// Ends the update-notice thread and waits until it has returned: for a caller that leaves the
// process through the static destructors, which the thread must not outlive.
void stop_update_thread();

// Starts the copy installed at `bundle`, which waits for this process to end (with "--fundo"
// when `background`).
kiv::Result<void> start_installed_copy(const std::filesystem::path& bundle, bool background);

// Starts the installed copy, then quits this one. The error of the start, leaving this program
// running.
kiv::Result<void> relaunch_after_update(const Context& context, const std::filesystem::path& bundle,
                                        bool background);

}  // namespace tessaloom
