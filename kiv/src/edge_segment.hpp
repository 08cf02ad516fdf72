// A stretch of a monitor's outer edge through which the pointer may leave towards a peer: what
// the crossing logic computes and what a system that reports pushes against chosen edges only is
// told to watch.
#pragma once

#include <cstdint>

#include "settings.hpp"

namespace kiv {

// On the line the pointer would cross to leave the monitor (its first column or row for left and
// top, just past its last for right and bottom): from (x1, y1) to (x2, y2), one unit per pixel
// along it. `edge` is the side pushed against.
struct EdgeSegment {
    std::int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    settings::Edge edge = settings::Edge::Right;
    bool operator==(const EdgeSegment&) const = default;
};

}  // namespace kiv
