#include "channel/audio_rules.hpp"

namespace kiv::channel {

bool audio_take_yields(bool listening, std::uint64_t own_since, std::uint64_t received_since) {
    return listening && own_since < received_since;
}

}  // namespace kiv::channel
