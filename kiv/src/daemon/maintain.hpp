// The maintenance pass, every few seconds for the life of the process: pings every control
// session, redials every discovered peer, keeps the machine awake while any peer is connected,
// announces changed local monitors and asks for a cursor target when none is chosen.
#pragma once

#include "daemon/state.hpp"

namespace kiv::daemon {

// Body of the maintenance thread; never returns.
[[noreturn]] void maintain(const StateRef& state);

// One pass, without the pause before it.
void maintenance_pass(const StateRef& state);

}  // namespace kiv::daemon
