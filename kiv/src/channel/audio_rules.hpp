// Decisions of audio forwarding taken from its messages: the parameters every source announces and
// whether a listener yields to another computer's AudioTake. Pure functions.
#pragma once

#include <cstdint>

#include "channel/msg_audio.hpp"

namespace kiv::channel {

// The one stream a source sends: 48 kHz stereo Opus, 10 ms frames, 128 kbps.
inline constexpr std::uint32_t audio_rate = 48000;
inline constexpr std::uint8_t audio_channels = 2;
inline constexpr std::uint32_t audio_frame_ms = 10;
inline constexpr std::uint32_t audio_kbps = 128;

// The source's answer to AudioListen, with the port of its UDP socket.
AudioStart audio_start(std::uint16_t udp_port);

// True when this computer, hearing that another one started listening at `received_since`,
// must switch its own listening off: the newer listener wins, a tie keeps both, and a `since`
// of 0 (a sender that does not know) never stops anyone.
bool audio_take_yields(bool listening, std::uint64_t own_since, std::uint64_t received_since);

}  // namespace kiv::channel
