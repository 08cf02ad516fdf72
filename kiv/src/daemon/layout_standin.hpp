// Stand-in for the choice of the cursor target and the input capture until input exists on this
// platform: no peer is ever chosen and the capture never starts.
#pragma once

#include "daemon/state.hpp"

namespace kiv::daemon {

// Chooses the peer that can receive the cursor and arms the capture for it.
void refresh_layout(State& state);
// Starts the input capture once; true when it runs.
bool ensure_capture(State& state);

}  // namespace kiv::daemon
