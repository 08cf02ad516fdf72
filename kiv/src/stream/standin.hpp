// Stand-in for phone mirroring and the super host until they exist: their
// incoming connections are refused with a clear error and the super host never starts a desk.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "input/rect.hpp"

namespace kiv::channel {
class Channel;
}

namespace kiv::mirror {
// Shows a phone's screen on the target monitor until the phone stops.
Result<void> serve(const std::shared_ptr<channel::Channel>& channel, std::string_view peer_id,
                   std::string_view peer_name, std::optional<input::Rect> target);
// The phones whose screens are mirrored here now.
std::vector<std::string> mirroring();
// Ends the mirror of this phone, if one runs.
void stop(std::string_view phone_id);
}  // namespace kiv::mirror

namespace kiv::superhost {
void set_enabled(bool on);
// A source computer offers `monitors` monitors, whose desks accept connections at `address`.
void source_ready(std::string_view peer_id, std::string_view peer_name, sockaddr_in address,
                  std::uint32_t monitors);
// The control session of a source computer ended.
void source_gone(std::string_view peer_id);
// Each remote desk open here: the source computer's name and the monitor number, from 1.
std::vector<std::pair<std::string, std::uint32_t>> open_desks();
}  // namespace kiv::superhost
