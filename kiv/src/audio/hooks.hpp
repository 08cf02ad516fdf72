// The callbacks the daemon gives the audio service: who is connected, how to reach a peer's
// control session, and how to open a new connection to a peer. Each holds its own reference to
// the daemon's state and may be called from any audio thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "error.hpp"

namespace kiv::channel {
class Channel;
}

namespace kiv::audio {

using ChannelRef = std::shared_ptr<channel::Channel>;

struct Hooks {
    // (identifier, display name) of every connected computer, in identifier order.
    std::function<std::vector<std::pair<std::string, std::string>>()> peers;
    // A new connection to the peer with Role Audio.
    std::function<Result<ChannelRef>(const std::string& id)> connect;
    // Sends AudioCall on the peer's control session.
    std::function<Result<void>(const std::string& id)> call;
    // Sends AudioTake with `since` on the peer's control session.
    std::function<Result<void>(const std::string& id, std::uint64_t since)> take;
};

// Opens the connection back to the peer that called, at most once.
using Connector = std::function<Result<ChannelRef>()>;

}  // namespace kiv::audio
