// Stand-in for the clipboard watcher until the clipboard backends exist on this platform: the
// clipboard cannot be opened, so the watcher ends at once and what peers send is dropped.
#pragma once

#include "chan.hpp"
#include "daemon/state.hpp"

namespace kiv::daemon {

// Body of the clipboard watcher thread.
void watch_clipboard(const StateRef& state, chan::Receiver<IncomingClip> incoming);

}  // namespace kiv::daemon
