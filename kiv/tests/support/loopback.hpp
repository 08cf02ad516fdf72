// Peer channels over loopback TCP: a listener on a free port, and two ends of one real channel,
// each with a fresh static key.
#pragma once

#include <netinet/in.h>

#include <memory>
#include <utility>

#include "channel/channel.hpp"

namespace kiv::test {

// A TCP socket listening on 127.0.0.1 at a port the system chose, and that address.
struct Listening {
    channel::Socket socket;
    sockaddr_in address{};
};
Listening listen_on_loopback();

std::pair<std::shared_ptr<channel::Channel>, std::shared_ptr<channel::Channel>> loopback_channels();

}  // namespace kiv::test
