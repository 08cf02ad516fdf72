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

std::optional<std::pair<std::uint32_t, std::uint32_t>> main_display_pixels() {
    auto displays = physical_displays();
    if (displays.empty() || displays.front().w <= 0 || displays.front().h <= 0)
        return std::nullopt;
    return std::pair{std::uint32_t(displays.front().w), std::uint32_t(displays.front().h)};
}

}  // namespace kiv::stream::vdisplay
