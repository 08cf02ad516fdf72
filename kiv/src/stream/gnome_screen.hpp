// The GNOME-on-Wayland screen of a capture: a screen cast of one monitor, recorded by the
// compositor without the pointer and read through PipeWire in system memory (32-bit pixels,
// blue first). The compositor sends a frame when the monitor's picture changed, so every frame
// that arrives is handed over. A compositor that goes away, or closes the cast, is an error of
// `next`, never the end of the process. The compositor also makes virtual monitors of a size the
// reader asks for, which a physical monitor can mirror.
#pragma once

#include <memory>

#include "error.hpp"
#include "gnome/monitors.hpp"
#include "input/rect.hpp"
#include "stream/capture.hpp"
#include "stream/vdisplay.hpp"

namespace kiv::stream::capture::gnome {

// The monitor whose area is `area`, recorded through `compositor`'s screen cast.
Result<std::unique_ptr<Screen>> open_screen(kiv::gnome::Compositor& compositor, input::Rect area);

// The maker of virtual monitors of `compositor`; nothing when it records no screens.
std::unique_ptr<vdisplay::Maker> virtual_monitor_maker(kiv::gnome::Compositor& compositor);

}  // namespace kiv::stream::capture::gnome
