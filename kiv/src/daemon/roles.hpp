// What an accepted connection does once its peer has greeted: the handler of the role the peer
// announced, one function per role. Log lines and events name the peer by its stored name.
#pragma once

#include "channel/role.hpp"
#include "daemon/state.hpp"
#include "peers.hpp"

namespace kiv::daemon {

// Runs the role's handler on the calling thread; the channel closes when it returns.
void dispatch(const StateRef& state, ChannelRef channel, channel::Role role,
              const identity::Peer& peer);

// The local monitor a phone's mirror window opens on: the one numbered as the phone's place on
// this computer says, else the first; nothing without monitors.
std::optional<Rect> mirror_target(const State& state, const std::string& phone_id);

}  // namespace kiv::daemon
