// How two computers keep one arrangement of their screens: the Arrange message built from this
// computer's placement of a peer, and whether a received one replaces the stored placement.
// Pure functions; the daemon's control sessions call them under its settings lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "channel/msg_arrange.hpp"
#include "coordinates.hpp"

namespace kiv::channel {

// The message that tells the peer where this computer's screens sit around its own.
Arrange arrange_from_placement(const settings::Placement& placement);

// The placement the daemon creates by itself for a new computer: on the right, centred.
settings::Placement default_placement();

// Of two computers meeting without placements, the one whose identifier sorts first (bytewise, a
// prefix before the longer text; equal counts as first) creates the default and sends it.
bool creates_default_placement(std::string_view self_id, std::string_view peer_id);

// Width and height of the rectangle bounding one computer's monitors.
struct Extent {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// The extent of the rectangle bounding these monitors; none when there are none.
std::optional<Extent> monitors_extent(std::span<const Rect> monitors);

// What a received Arrange does to the stored placement of its sender: the placement to store,
// or none when the message is dropped or repeats what is stored. The free position is turned
// into this computer's widths and heights, which needs both computers' monitors.
std::optional<settings::Placement> take_arrange(const Arrange& message,
                                                const std::optional<settings::Placement>& stored,
                                                std::optional<Extent> peer_monitors,
                                                std::optional<Extent> local_monitors);

// Where the sender now sits, for the log line: "à esquerda", "à direita", "acima", "abaixo".
std::string_view side_words(settings::Edge side);

}  // namespace kiv::channel
