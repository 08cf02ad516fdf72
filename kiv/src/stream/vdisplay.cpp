#include "stream/vdisplay.hpp"

#include <algorithm>
#include <cstdlib>

namespace kiv::stream::vdisplay {

bool available() {
    // Nothing on X11 can create a display for a physical monitor to mirror.
    constexpr bool system_can_create = false;
    return std::getenv("KIV_MESA_SEM_MONITOR_VIRTUAL") == nullptr && system_can_create;
}

std::vector<input::Rect> physical_displays() {
    auto displays = input::platform().displays();
    return displays ? main_first(*displays) : std::vector<input::Rect>{};
}

std::vector<input::Rect> main_first(const input::Displays& displays) {
    auto count = std::min(displays.rects.size(), input::MAX_DISPLAYS);
    std::vector<input::Rect> ordered;
    if (displays.main < count)
        ordered.push_back(displays.rects[displays.main]);
    for (std::size_t i = 0; i < count; ++i)
        if (i != displays.main)
            ordered.push_back(displays.rects[i]);
    return ordered;
}

}  // namespace kiv::stream::vdisplay
