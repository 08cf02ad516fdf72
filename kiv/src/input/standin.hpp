// Stand-in for the local monitors and the input capture until they exist on this platform: no
// monitor can be controlled and the capture is never armed. Each call only writes a debug line.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "input/rect.hpp"
#include "settings.hpp"

namespace kiv::input {

// Where the cursor may cross into a peer's monitors, as the layout computes it.
struct Window {
    double x = 0;
    double y = 0;
    std::int32_t lo = 0;
    std::int32_t hi = 0;
};

// What the capture is armed with for the peer that can receive the cursor.
struct PeerSetup {
    std::optional<Window> window;
    bool corners = true;
    settings::PassMode mode = settings::PassMode::Push;
    settings::Edge edge = settings::Edge::Right;
    std::vector<Rect> monitors;
};

// The bounds of the active displays.
std::vector<Rect> local_monitors();
// The number each monitor is shown to users under, in the order given.
std::vector<std::uint32_t> monitor_numbers(const std::vector<Rect>& rects);
// The local monitors when a peer may control this machine; absent otherwise.
std::optional<std::vector<Rect>> controllable_screen();
// Arms the capture for a peer, or disarms it with nothing.
void capture_set_peer(std::optional<PeerSetup> setup);

}  // namespace kiv::input
