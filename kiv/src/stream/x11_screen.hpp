// The X11 screen of a capture: one connection of its own to $DISPLAY, the monitor's rectangle of
// the root window read through shared memory (plain image requests where the server offers
// none), and only after the DAMAGE extension reports a change inside that rectangle (without
// DAMAGE: every time, handing over only images that differ from the last). The pointer is never
// in the picture. A lost server is an error of `next`, never the end of the process.
#pragma once

#include <memory>

#include "error.hpp"
#include "input/rect.hpp"
#include "stream/capture.hpp"

namespace kiv::stream::capture::x11 {

struct Options {
    bool use_shm = true;
    bool use_damage = true;
};

Result<std::unique_ptr<Screen>> open_screen(input::Rect area, Options options = {});

}  // namespace kiv::stream::capture::x11
