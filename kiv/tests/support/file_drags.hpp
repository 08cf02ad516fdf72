// Files dragged from Ana's X server to Bia, the computer at her right, as the tests of two live
// daemons play it: the user holds a drag source of the test's own, pushes it across Ana's right
// edge, brings Bia's pointer to a point and lets go; Ana's daemon keeps its folders (Desktop,
// Trash, temporary files) in its home.
#pragma once

#include <filesystem>
#include <functional>
#include <utility>

#include "support/live_device.hpp"

namespace kiv::test {

// Pushes the user's pointer, dragging, against Ana's right edge until the drag crosses.
bool push_drag_across(SimulatedUser& user, const Child& ana_run);

// Ana's side of a drag (her daemon `ana_run`, the user at her screen) and Bia's (her daemon
// `bia_run`, and where her pointer is).
struct DragRoute {
    const X11Device& ana;
    SimulatedUser& user;
    const Child& ana_run;
    const Child& bia_run;
    std::function<std::pair<int, int>()> bia_pointer;
};

// Drags `original` from Ana across the edge and drops it at (x, y) on Bia's screen; true once
// Bia placed it in `into` and Ana's original went to the Trash, and the pointer came back to Ana.
bool drag_and_drop(const DragRoute& route, const std::filesystem::path& original, int x, int y,
                   const std::filesystem::path& into);

}  // namespace kiv::test
