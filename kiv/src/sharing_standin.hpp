// Stand-in for file transfer and clipboard and drag sets until they exist: every incoming
// connection of theirs is refused with a clear error.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "clipboard/standin.hpp"
#include "error.hpp"

namespace kiv::channel {
class Channel;
}

namespace kiv::transfer {
// Receives one file into the received-files folder; gives its path.
Result<std::filesystem::path> receive(channel::Channel& channel, std::string_view peer_name);
}  // namespace kiv::transfer

namespace kiv::clipsync {
// Receives a copied set (an image or files).
Result<clipboard::Content> receive(channel::Channel& channel);
// Receives a dragged set; gives the paths of its items.
Result<std::vector<std::filesystem::path>> receive_drop(channel::Channel& channel);
}  // namespace kiv::clipsync
