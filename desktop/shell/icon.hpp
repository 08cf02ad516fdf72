// The program's icon, drawn rather than stored: a woven square of dark threads with a light
// halo, readable on dark and on light panels (no panel recolours it).
#pragma once

#include <cstdint>
#include <vector>

namespace tessaloom {

// The icon as a PNG of `size` × `size` RGBA pixels.
std::vector<std::uint8_t> tray_icon_png(int size);

}  // namespace tessaloom
