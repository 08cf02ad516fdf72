// The control session: the one long-lived connection (Role Daemon) with each paired peer.
// Whichever side dialled, both run `serve`: it registers the session (a newer one replaces the
// registered one unless only the registered one was dialled by the side expected to dial),
// introduces this machine, handles every message in arrival order until the peer falls silent
// or the connection fails, then removes what it recorded about the peer.
#pragma once

#include <string>

#include "channel/msg.hpp"
#include "daemon/remote_input.hpp"
#include "daemon/state.hpp"

namespace kiv::daemon {

// What one session knows; owned by the session's thread.
struct Session {
    StateRef state;
    ChannelRef channel;
    std::string id;    // the peer identifier, from the channel's remote key
    std::string name;  // the peer's name for log lines and events
    bool introduced = false;
    RemoteInput remote;
};

// Runs the session on the calling thread until it ends.
void serve(const StateRef& state, ChannelRef channel, std::string name);

// Handles one message of the peer (the per-message table).
void handle(Session& session, const channel::Msg& msg);

}  // namespace kiv::daemon
