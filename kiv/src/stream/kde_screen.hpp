// The KDE-Plasma-on-Wayland screen of a capture: KWin records one output, without the pointer,
// into a PipeWire node through its screen cast interface, read as every compositor's cast is
// (pipewire_screen.hpp). KWin offers the interface only to an authorised program (kde/grant.hpp):
// without it, or when KWin refuses, closes the cast or goes away, the capture fails with the
// reason, never the process.
#pragma once

#include <memory>
#include <string>

#include "error.hpp"
#include "input/rect.hpp"
#include "stream/capture.hpp"

namespace kiv::stream::capture::kde {

// The output whose logical area is `area`, recorded by the KWin of WAYLAND_DISPLAY.
Result<std::unique_ptr<Screen>> open_screen(input::Rect area);
// The window whose uuid is `uuid` (as org_kde_plasma_window_management names it), likewise. A
// headless KWin paints no output into a cast, but it does paint a window: tests read KWin's own
// pictures this way.
Result<std::unique_ptr<Screen>> open_window(const std::string& uuid);

}  // namespace kiv::stream::capture::kde
