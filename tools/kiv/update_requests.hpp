// The self-update requests of the local control socket, answered inside the daemon's process
// (the update ledger and the relaunch belong to it): status, check, download, install, move and
// the automatic-update preference.
#pragma once

#include "daemon/local_control.hpp"

namespace kiv::cli {

daemon::local::Extension update_extension();

}  // namespace kiv::cli
