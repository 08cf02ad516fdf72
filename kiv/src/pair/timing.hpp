// How long each stage of a pairing waits. The product always uses the defaults; tests shorten
// them through pair_with's options.
#pragma once

#include <chrono>
#include <cstddef>

#include "channel/channel.hpp"

namespace kiv::pair {

using namespace std::chrono_literals;

// How often the search wakes to look at the cancel flag and the deadline.
inline constexpr std::chrono::milliseconds WAIT_TICK = 300ms;
// How often the accept thread looks for a new connection.
inline constexpr std::chrono::milliseconds ACCEPT_POLL = 100ms;
// The device whose identifier sorts later waits this long before dialling, so that normally the
// other device's connection arrives first and only one connection is made.
inline constexpr std::chrono::milliseconds DIAL_DELAY = 3s;
inline constexpr std::chrono::milliseconds CONNECT_TIMEOUT = 3s;
// How long the other side has to answer the code once this side accepted it.
inline constexpr std::chrono::milliseconds ANSWER_TIMEOUT = 180s;
// When the first channel is the one dialled by the device whose identifier sorts later, how long
// to wait for the same device's other connection, the one both sides keep.
inline constexpr std::chrono::milliseconds SETTLE = 500ms;
// Accepted connections whose handshakes may run at once; more wait in the listen queue, so
// devices that connect and stay silent hold up nobody for longer than one handshake time-out.
inline constexpr std::size_t MAX_ACCEPT_HANDSHAKES = 4;

struct Timing {
    std::chrono::milliseconds wait_tick = WAIT_TICK;
    std::chrono::milliseconds accept_poll = ACCEPT_POLL;
    std::chrono::milliseconds dial_delay = DIAL_DELAY;
    std::chrono::milliseconds connect_timeout = CONNECT_TIMEOUT;
    std::chrono::milliseconds handshake_timeout = channel::READ_TIMEOUT;
    std::chrono::milliseconds answer_timeout = ANSWER_TIMEOUT;
    std::chrono::milliseconds settle = SETTLE;
};

}  // namespace kiv::pair
