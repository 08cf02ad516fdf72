// Messages the daemon sends to every connected peer when a shared part of the settings changes:
// the phone-screen table and the super host switch.
#pragma once

#include "daemon/state.hpp"

namespace kiv::daemon {

// Tells each phone where its screen is shown (MirrorOffer) and each computer the whole table
// (PhoneScreens). Send errors are ignored.
void announce_to_phones(const State& state);

// Sends SuperHost with `on` to every connected peer, of every kind. Send errors are ignored.
void announce_super_host(const State& state, bool on);

}  // namespace kiv::daemon
