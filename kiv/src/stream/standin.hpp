// Stand-in for the host side of remote desks until it exists: its incoming connections are
// refused with a clear error.
#pragma once

#include <memory>
#include <string_view>

#include "error.hpp"

namespace kiv::channel {
class Channel;
}

namespace kiv::stream::desk {
// Serves a remote desk to a super host.
Result<void> serve(const std::shared_ptr<channel::Channel>& channel, std::string_view peer_name);
}  // namespace kiv::stream::desk
