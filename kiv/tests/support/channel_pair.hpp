// Two ends of one real peer channel (our own handshake over a loopback TCP connection), for tests
// of what travels on a connection.
#pragma once

#include <memory>
#include <utility>

#include "channel/channel.hpp"

namespace kiv::test {

std::pair<std::shared_ptr<channel::Channel>, std::shared_ptr<channel::Channel>> channel_pair();

// Our handshake on `socket` with a fresh key of its own; null (and a test failure) when it fails.
std::shared_ptr<channel::Channel> handshake_with_fresh_key(channel::Socket socket, bool dialler);

}  // namespace kiv::test
