// The received-files folder: where files sent to this machine land, and the last place for
// dropped files.
#pragma once

#include <filesystem>

namespace kiv::transfer {

// KIV_DOWNLOADS when set to valid UTF-8 (unchanged); else "Tessaloom" inside the user's download
// folder (XDG_DOWNLOAD_DIR of user-dirs.dirs, read through GLib, which reads that file once per
// process); else ~/Downloads/Tessaloom; with no home folder, "Tessaloom" in the working directory
// (relative). Creates nothing.
std::filesystem::path downloads_dir();

}  // namespace kiv::transfer
