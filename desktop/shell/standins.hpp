// Core calls the commands need that this build does not have yet, with the interfaces they will
// have: the received-files folder and sending one file to a peer. Each fails plainly or gives
// the documented default, so the pages show a clear text.
#pragma once

#include <filesystem>
#include <string>

#include "daemon/daemon.hpp"
#include "error.hpp"

namespace tessaloom::standin {

// KIV_DOWNLOADS when set, else ~/Downloads/Tessaloom, else "Tessaloom" (relative).
std::filesystem::path downloads_dir();

// Sends the file to the peer and gives its name once the transfer ended.
kiv::Result<std::string> send_file(const kiv::daemon::Daemon& daemon,
                                   const std::filesystem::path& path, const std::string& peer);

}  // namespace tessaloom::standin
