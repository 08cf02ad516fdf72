// The self-update requests of the local control socket, answered inside the daemon's process
// (the update ledger and the relaunch belong to it): status, check, download, install, move and
// the automatic-update preference. The process that serves the socket (`kiv run`, the desktop
// application) says how the installed copy starts and how this process ends after the answer.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "daemon/local_control.hpp"
#include "error.hpp"

namespace kiv::daemon::local {

struct Relaunch {
    std::string running_version;
    // Starts the bundle just installed or moved; this process keeps running when it fails.
    std::function<Result<void>(const std::filesystem::path& bundle)> start;
    // Ends this process once the answer has gone out.
    std::function<void()> end;
};

Extension update_extension(Relaunch relaunch);

}  // namespace kiv::daemon::local
