// Geometry of the local monitors: reading them through the platform, numbering them for users,
// whether a peer may control this machine, and the window of an edge through which the cursor
// may cross into a placed peer. Peer rectangles are handled in 64-bit integers or doubles, and
// every conversion back to 32 bits saturates.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "input/platform.hpp"
#include "input/rect.hpp"
#include "settings.hpp"

namespace kiv::input {

// Where the cursor may cross into a placed peer.
struct Window {
    double x = 0;  // top-left corner of the peer's monitor group, at 1:1 in local coordinates
    double y = 0;
    std::int32_t lo = 0;  // inclusive range along the edge (y for Left/Right, x for Top/Bottom)
    std::int32_t hi = 0;
    bool operator==(const Window&) const = default;
};

// The placement's x and y, as fractions of the local group's width and height.
struct PlacementXY {
    double x = 0;
    double y = 0;
};

// The local monitors, at most 16, in the system's order; empty when they cannot be read.
std::vector<Rect> local_monitors(Platform& platform);
std::vector<Rect> local_monitors();

// One user-facing number per rectangle: active displays are numbered main first, then in the
// system's order; a rectangle that is no active display gets its 1-based position.
std::vector<std::uint32_t> monitor_numbers(Platform& platform, const std::vector<Rect>& rects);
std::vector<std::uint32_t> monitor_numbers(const std::vector<Rect>& rects);

// The local monitors when a peer may control this machine: not with KIV_NO_INPUT set (to any
// value), when input is unusable here (the reason is logged once) or without a display.
std::optional<std::vector<Rect>> controllable_screen(Platform& platform);
std::optional<std::vector<Rect>> controllable_screen();

// The crossing window of a peer placed at `edge` with `offset` (or at `xy` when both were set);
// nothing when either list is empty.
std::optional<Window> window_for(const std::vector<Rect>& local, const std::vector<Rect>& remote,
                                 settings::Edge edge, double offset, std::optional<PlacementXY> xy);

// Whether `edge` runs along the y axis (left and right edges).
bool along_y(settings::Edge edge);

}  // namespace kiv::input
