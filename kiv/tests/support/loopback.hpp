// Two ends of one real peer channel over loopback TCP, each with a fresh static key.
#pragma once

#include <memory>
#include <utility>

#include "channel/channel.hpp"

namespace kiv::test {

std::pair<std::shared_ptr<channel::Channel>, std::shared_ptr<channel::Channel>> loopback_channels();

}  // namespace kiv::test
