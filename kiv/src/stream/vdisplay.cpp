#include "stream/vdisplay.hpp"

#include <algorithm>
#include <cstdlib>

#include "guarded.hpp"
#include "input/gnome/platform.hpp"
#include "input/platform.hpp"
#include "stream/gnome_screen.hpp"

namespace kiv::stream::vdisplay {
namespace {

struct Physical {
    std::optional<std::vector<input::Rect>> frozen;  // while a virtual display exists
    std::uint64_t live = 0;  // virtual displays of this process, made or being made
};

Guarded<Physical>& physical() {
    static auto* state = new Guarded<Physical>;
    return *state;
}

std::vector<input::Rect> fresh_displays() {
    auto displays = input::platform().displays();
    return displays ? main_first(*displays) : std::vector<input::Rect>{};
}

}  // namespace

std::unique_ptr<Maker> system_maker() {
    auto* wayland = dynamic_cast<input::gnome::GnomePlatform*>(&input::platform());
    if (!wayland)
        return nullptr;
    return capture::gnome::virtual_monitor_maker(wayland->compositor());
}

bool available() {
    return std::getenv("KIV_MESA_SEM_MONITOR_VIRTUAL") == nullptr && system_maker() != nullptr;
}

std::uint32_t refresh_rate(std::uint32_t fps) {
    return std::clamp<std::uint32_t>(fps, 30, 120);
}

std::vector<input::Rect> physical_displays() {
    if (auto frozen = physical().with([](const Physical& p) { return p.frozen; }))
        return *frozen;
    return fresh_displays();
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

VirtualDisplay::Freeze::Freeze() {
    // Read without the lock (it asks the compositor); the first one in keeps its list.
    auto now = physical_displays();
    physical().with([&](Physical& p) {
        if (!p.frozen)
            p.frozen = std::move(now);
        ++p.live;
    });
}

VirtualDisplay::Freeze::~Freeze() {
    physical().with([](Physical& p) {
        if (p.live > 0)
            --p.live;
        if (p.live == 0)
            p.frozen.reset();
    });
}

Result<std::unique_ptr<VirtualDisplay>> VirtualDisplay::create(Maker& maker,
                                                               const input::Rect& physical,
                                                               std::uint32_t width,
                                                               std::uint32_t height,
                                                               std::uint32_t fps) {
    std::unique_ptr<VirtualDisplay> display(new VirtualDisplay());
    auto made = maker.make(physical, width, height, refresh_rate(fps));
    if (!made)
        return fail(std::move(made.error()));
    display->made_ = std::move(*made);
    return display;
}

}  // namespace kiv::stream::vdisplay
