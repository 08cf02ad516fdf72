// TCP plumbing: the listener every peer connects to, and dialling one address with a time limit.
// Descriptors are close-on-exec; peers never raise SIGPIPE because every send on them uses
// MSG_NOSIGNAL.
#pragma once

#include <chrono>
#include <cstdint>

#include "channel/socket.hpp"
#include "discovery/found.hpp"
#include "error.hpp"

namespace kiv::net {

struct Listener {
    channel::Socket socket;  // non-blocking, so the accept loop can wait with a time limit
    std::uint16_t port = 0;
};

// Listens on 0.0.0.0 on a port the system chooses.
Result<Listener> listen_any();

// A connected, blocking socket to address:port, or the error once `timeout` has passed.
Result<channel::Socket> dial(const discovery::Ipv4& address, std::uint16_t port,
                             std::chrono::milliseconds timeout);
// The same for an address of either IP version.
Result<channel::Socket> dial(const channel::IpAddr& address, std::uint16_t port,
                             std::chrono::milliseconds timeout);

}  // namespace kiv::net
