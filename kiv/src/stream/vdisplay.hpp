// The monitors a remote desk can show, and the virtual monitors of the viewer's size that stand in
// for one of them. A virtual monitor is mirrored by its physical monitor, so the desktop is laid
// out for the viewer's screen and the physical monitor shows the same picture. The numbering of
// the physical monitors (the monitor number of a desk, the monitor count told to peers) never
// includes this process's virtual monitors, and stays as it was while any of them exists. Only a
// GNOME compositor on Wayland makes them; an X server offers nothing of the kind.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "error.hpp"
#include "input/rect.hpp"
#include "stream/capture.hpp"

namespace kiv::input {
struct Displays;
}  // namespace kiv::input

namespace kiv::stream::vdisplay {

// A virtual monitor as the system made it: its picture, and its area in the compositor's
// coordinates (the mirroring physical monitor's, in its new mode).
struct Made {
    std::unique_ptr<capture::Screen> screen;  // dropping it removes the monitor
    input::Rect area;
};

// How this system makes virtual monitors.
class Maker {
  public:
    virtual ~Maker() = default;
    // A monitor of width×height pixels refreshed `refresh` times a second and mirrored by the
    // physical monitor at `physical`. Blocks for a few seconds at most; on failure nothing is
    // left behind.
    virtual Result<Made> make(const input::Rect& physical, std::uint32_t width,
                              std::uint32_t height, std::uint32_t refresh) = 0;
};

// The maker of this session: the GNOME compositor's when it records screens; nothing otherwise.
std::unique_ptr<Maker> system_maker();

// Whether virtual displays may be used: never when KIV_MESA_SEM_MONITOR_VIRTUAL is set (to any
// value, the empty one included), else when this session has a maker.
bool available();

// The refresh rate of a virtual monitor for a stream of `fps`: 30 to 120.
std::uint32_t refresh_rate(std::uint32_t fps);

// The monitors in desk order: the main one first, then the others in the system's order. A
// monitor's index here is the monitor number of a desk; the list's length is the monitor count.
// While a virtual display exists, the list as it was when the first of them was being made.
std::vector<input::Rect> physical_displays();

// The same order for a list already read.
std::vector<input::Rect> main_first(const input::Displays& displays);

// The pixel size of the main monitor (the primary one, else the first); nothing without a usable
// display.
std::optional<std::pair<std::uint32_t, std::uint32_t>> main_display_pixels();

// A virtual display shown in place of a physical monitor, as a capture reads it. Dropping it
// removes the monitor and, with the last one, lets the physical list follow the system again.
class VirtualDisplay : public capture::Screen {
  public:
    static Result<std::unique_ptr<VirtualDisplay>> create(Maker& maker, const input::Rect& physical,
                                                          std::uint32_t width, std::uint32_t height,
                                                          std::uint32_t fps);

    Result<std::optional<capture::Image>> next(std::chrono::milliseconds timeout) override {
        return made_.screen->next(timeout);
    }
    const input::Rect& area() const { return made_.area; }

  private:
    // Holds the physical list as it is for as long as it lives.
    class Freeze {
      public:
        Freeze();
        ~Freeze();
        Freeze(const Freeze&) = delete;
        Freeze& operator=(const Freeze&) = delete;
    };

    VirtualDisplay() = default;

    Freeze freeze_;  // declared first: given back only once the monitor is gone
    Made made_;
};

}  // namespace kiv::stream::vdisplay
