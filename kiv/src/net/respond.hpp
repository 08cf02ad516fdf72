// The link-measurement responder: answers a paired peer's measurement on a Probe connection.
// The control messages travel on the peer channel; the test traffic is plain UDP between this
// machine's endpoint and the peer's.
#pragma once

#include <chrono>
#include <string_view>

#include "channel/channel.hpp"
#include "error.hpp"

namespace kiv::net {

// A peer that sends no control message for this long has gone away.
inline constexpr std::chrono::milliseconds PROBE_SILENCE{20000};
// Time left for the last train datagrams to arrive before they are reported.
inline constexpr std::chrono::milliseconds STATS_DELAY{150};

// Serves one measurement on a channel whose peer announced the role Probe, until the peer says
// goodbye, falls silent for `silence`, or errs. `peer_name` is used in log lines only.
Result<void> respond(channel::Channel& channel, std::string_view peer_name,
                     std::chrono::milliseconds silence = PROBE_SILENCE);

}  // namespace kiv::net
