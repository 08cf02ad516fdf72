#include "channel/audio_rules.hpp"

namespace kiv::channel {

AudioStart audio_start(std::uint16_t udp_port) {
    return {.udp_port = udp_port,
            .rate = audio_rate,
            .channels = audio_channels,
            .frame_ms = audio_frame_ms,
            .kbps = audio_kbps};
}

bool audio_take_yields(bool listening, std::uint64_t own_since, std::uint64_t received_since) {
    return listening && own_since < received_since;
}

}  // namespace kiv::channel
