// The dialling side of peer connections: the discovery consumer records every peer mDNS reports
// and dials a paired one when this side's identifier sorts first; `try_connect` dials a
// control session on a thread of its own; `connect` opens a connection for any other role.
// A failed dial is not retried here: the next maintenance pass tries again.
#pragma once

#include <string>

#include "chan.hpp"
#include "channel/role.hpp"
#include "daemon/state.hpp"
#include "discovery/found.hpp"

namespace kiv::daemon {

// Body of the discovery consumer thread; ends when the stream of records closes.
void consume_discovery(const StateRef& state, chan::Receiver<discovery::Found> records);
// One record of the stream: stored unless the peer is pairing, dialled when we sort first.
void note_found(const StateRef& state, const discovery::Found& record);

// Dials the control session of a paired, discovered, unconnected peer, on a new thread.
void try_connect(const StateRef& state, const std::string& id);

// A new connection with `role` to a discovered peer, bound to its key.
Result<ChannelRef> connect(const State& state, const std::string& id, channel::Role role);

}  // namespace kiv::daemon
