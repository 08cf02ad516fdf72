// Stand-in for the audio forwarding service until it exists: it starts nothing, refuses audio
// connections and leaves calls unanswered. Each call writes a debug line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "audio/hooks.hpp"
#include "error.hpp"

namespace kiv::audio {

void start(Hooks hooks);
// Serves an incoming Role Audio connection until it ends.
Result<void> accept(const ChannelRef& channel, std::string_view peer_id,
                    std::string_view peer_name);
// Answers a peer's AudioCall on a thread of its own.
void call_received(Connector connector, std::string_view peer_name);
// Gives listening up here when the peer switched it on more recently.
void yield_to(std::string_view peer_name, std::uint64_t since);

}  // namespace kiv::audio
