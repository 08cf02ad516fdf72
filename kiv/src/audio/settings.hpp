// The audio forwarding settings kept in audio.json: whether this machine listens to its peers'
// sound, whether a source mutes itself while forwarding, the playback volume, and when listening
// was switched on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// "settings.hpp" alone would name this folder's own header.
#include "../settings.hpp"
#include "error.hpp"

namespace kiv::audio {

struct AudioSettings {
    bool listen = false;
    bool mute_source = false;
    float volume = 1.0f;
    std::uint64_t since = 0;  // milliseconds since the Unix epoch when listening was switched on

    bool operator==(const AudioSettings&) const = default;
};

// audio.json from the configuration folder; the defaults on any fault.
AudioSettings load_settings();
// Writes audio.json through audio.json.tmp and a rename; on failure the error carries
// "gravando {}" with the file that could not be written.
Result<void> save_settings(const AudioSettings& settings);

// The JSON texts of audio.json.
std::string settings_json(const AudioSettings& settings);
Result<AudioSettings> parse_settings(std::string_view text);

// When "super_host" differs between `old` and `fresh`: switching on remembers the audio
// settings and turns listening and muting on; switching off restores them. Returns whether the
// audio settings changed hands and must be saved.
bool remember_super_host_audio(const settings::Settings& old, settings::Settings& fresh,
                               AudioSettings& audio, std::uint64_t now);

}  // namespace kiv::audio
