// The monitors a remote desk can show, and whether a virtual display sized for the viewer could
// stand in for one. An X server offers nothing that makes a display at the viewer's size for a
// physical monitor to mirror, so this build never has virtual displays: a desk shows the
// physical monitor reduced to the viewer's size.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "input/platform.hpp"
#include "input/rect.hpp"

namespace kiv::stream::vdisplay {

// Whether virtual displays may be used: never when KIV_MESA_SEM_MONITOR_VIRTUAL is set (to any
// value, the empty one included), and never on this build.
bool available();

// The monitors in desk order: the main one first, then the others in the system's order. A
// monitor's index here is the monitor number of a desk; the list's length is the monitor count.
std::vector<input::Rect> physical_displays();

// The same order for a list already read.
std::vector<input::Rect> main_first(const input::Displays& displays);

// The pixel size of the main monitor (the primary one, else the first); nothing without a usable
// display.
std::optional<std::pair<std::uint32_t, std::uint32_t>> main_display_pixels();

}  // namespace kiv::stream::vdisplay
