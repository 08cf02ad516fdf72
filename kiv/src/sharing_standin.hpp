// Stand-in for file transfer until it exists: every incoming file is refused with a clear error.
#pragma once

#include <filesystem>
#include <string_view>

#include "error.hpp"

namespace kiv::channel {
class Channel;
}

namespace kiv::transfer {
// Receives one file into the received-files folder; gives its path.
Result<std::filesystem::path> receive(channel::Channel& channel, std::string_view peer_name);
}  // namespace kiv::transfer
