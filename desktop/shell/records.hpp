// The sound and info records the pages read with `som` and `info`, each written by one writer
// with its keys in a fixed order (the status record is the core's status_json).
#pragma once

#include <string>

#include "audio/activity.hpp"
#include "audio/settings.hpp"
#include "update/status.hpp"

namespace tessaloom {

// {"ligado","silenciar","volume","tocando","mandando"}; names lists are null when empty.
std::string sound_json(const kiv::audio::AudioSettings& settings,
                       const kiv::audio::Activity& activity);

struct InfoFacts {
    std::string log;        // the log file's path, as text
    std::string downloads;  // the received-files folder, as text
    bool accessibility = true;
    bool gnome_extension = false;  // the permission is the GNOME Shell extension
    bool autostart = false;
    kiv::update::Status update;
    bool update_auto = true;
};

// {"log","version","os","downloads","accessibility","extensao_gnome","autostart","vibrancy",
// "update","update_auto","loja"}: "linux", no translucent windows, no store package.
std::string info_json(const InfoFacts& facts);

}  // namespace tessaloom
