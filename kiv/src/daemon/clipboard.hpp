// The clipboard follows the user: one watcher thread writes what peers send into the local
// clipboard and shares local changes with every peer that has a control session. Text travels
// on the control session; pictures and files on a connection of their own, from a share thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "chan.hpp"
#include "clipboard/backend.hpp"
#include "daemon/state.hpp"

namespace kiv::daemon {

// Texts longer than this many UTF-8 bytes are never shared.
inline constexpr std::size_t MAX_SHARED_TEXT = 1048576;
// How often the local clipboard is polled, and the longest delay of a received content.
inline constexpr std::chrono::milliseconds CLIPBOARD_POLL{400};

using SessionList = std::vector<std::pair<std::string, ChannelRef>>;

// Body of the clipboard watcher thread; ends when the clipboard cannot be opened.
void watch_clipboard(const StateRef& state, chan::Receiver<IncomingClip> incoming);

// The watcher's loop over a backend already open; ends when the queue closes.
void watch_backend(const StateRef& state, chan::Receiver<IncomingClip>& incoming,
                   clipboard::Backend& backend);

// Clipboard sharing is on and not paused.
bool clipboard_enabled(const State& state);

// Sends a picture or file set to each peer in turn on a Clipboard connection, stopping a
// transfer as soon as a newer local change than `generation` was seen.
void share_clipboard(const clipboard::Content& content, const SessionList& peers,
                     const StateRef& state, std::uint64_t generation);

// Sends the local clipboard's text (1 byte to 1 MiB) on a channel (to a phone that just
// introduced itself); anything else sends nothing.
void send_current_text(const StateRef& state, const ChannelRef& channel);

}  // namespace kiv::daemon
