// Super-host messages on the control session: a super host announces itself (SuperHost), each
// computer that hears it answers with the monitors it offers and its port (DeskSource), and the
// super host then starts one remote desk per offered monitor.
#pragma once

#include <cstdint>

#include "channel/msg.hpp"
#include "daemon/session.hpp"

namespace kiv::daemon {

// Each offered monitor costs the super host a desk process: a source offering more is held to
// this many before anything starts.
inline constexpr std::uint32_t MAX_DESK_MONITORS = 16;

void on_super_host(Session& session, const channel::SuperHost& message);
void on_desk_source(Session& session, const channel::DeskSource& source);

}  // namespace kiv::daemon
