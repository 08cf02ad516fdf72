// Stand-in for the clipboard watcher until the clipboard backends exist on this platform: the
// clipboard cannot be opened, so the watcher ends at once, what peers send is dropped and nothing
// is sent.
#pragma once

#include "chan.hpp"
#include "daemon/state.hpp"

namespace kiv::daemon {

// Body of the clipboard watcher thread.
void watch_clipboard(const StateRef& state, chan::Receiver<IncomingClip> incoming);

// Sends the local clipboard's text on a channel (to a phone that just introduced itself).
void send_current_text(const StateRef& state, const ChannelRef& channel);

}  // namespace kiv::daemon
