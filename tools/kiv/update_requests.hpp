// The self-update requests of the local control socket, answered inside the daemon's process
// (the update ledger and the relaunch belong to it): status, check, download, install, move and
// the automatic-update preference.
#pragma once

#include <string>
#include <vector>

#include "daemon/local_control.hpp"

namespace kiv::cli {

// `run_options` are the options of `kiv run` the relaunched daemon is given again.
daemon::local::Extension update_extension(std::vector<std::string> run_options);

}  // namespace kiv::cli
