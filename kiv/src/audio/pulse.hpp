// The PulseAudio backend of the sound system: outputs are the server's sinks, the capture records
// the default sink's monitor, and mute moves every other program's playback to a private null
// sink while a capture runs. One threaded main loop per stream.
#pragma once

#include <memory>

#include "audio/platform.hpp"

namespace kiv::audio::pulse {

std::shared_ptr<Platform> make_platform();

}  // namespace kiv::audio::pulse
