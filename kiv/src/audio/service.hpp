// Sound forwarding between paired computers. The listening side: the service that follows
// audio.json, claims listening with AudioTake and keeps one listening session per connected
// computer. The source side: Role Audio connections, call-backs, the source sessions that capture
// and send this computer's sound, and the hand-over of listening to whoever switched it on last.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audio/hooks.hpp"
#include "audio/settings.hpp"
#include "error.hpp"

namespace kiv::audio {

// Starts the service thread, detached; it runs for the life of the process.
void start(Hooks hooks);

// Serves an incoming Role Audio connection until it ends.
Result<void> accept(const ChannelRef& channel, std::string_view peer_id,
                    std::string_view peer_name);
// Answers a peer's AudioCall on a thread of its own (one per peer at a time).
void call_received(Connector connector, std::string_view peer_name);
// Streams this computer's sound to the listener at the other end of `channel`.
Result<void> serve_source(const ChannelRef& channel, std::string_view peer_name,
                          std::string_view key_hex, std::uint16_t udp_port, bool mute);
// Gives listening up here when the peer switched it on more recently.
void yield_to(std::string_view peer_name, std::uint64_t since);
// Ends every running source session (when this computer starts listening).
void end_source_sessions();

// What the user changes: listening (stamping `since` when it goes on), mute, volume (clamped).
// Saves audio.json and sets the live volume at once.
struct Adjustment {
    std::optional<bool> listen;
    std::optional<bool> mute_source;
    std::optional<double> volume;
};
Result<AudioSettings> adjust(const Adjustment& change);

}  // namespace kiv::audio
