// A peer channel dialled to a daemon as another device, greeted with Hello in the given role:
// from inside a test host (forked test children that play another device against `kiv run`) or
// from this process's own network (a daemon on loopback).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "channel/channel.hpp"
#include "support/paired.hpp"

namespace kiv::test {

// Moves the calling process into the host's network namespace, dials address:port as `device`
// and says Hello; nothing on any failure.
std::shared_ptr<channel::Channel> dial_from_host(const std::string& netns,
                                                 const std::string& address, std::uint16_t port,
                                                 const PairedDevice& device, channel::Role role);
// Dials address:port from this process's network as `device` and says Hello; nothing on any
// failure.
std::shared_ptr<channel::Channel> dial_as(const std::string& address, std::uint16_t port,
                                          const PairedDevice& device, channel::Role role);

}  // namespace kiv::test
