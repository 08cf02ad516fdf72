// The monitors of a GNOME compositor, from its display configuration (`GetCurrentState` of
// org.gnome.Mutter.DisplayConfig): one per logical monitor, in the compositor's coordinates, with
// the connector a screen cast records it by. Kept by `Compositor`, which reads them again when
// the compositor says they changed or when it was replaced.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "coordinates.hpp"
#include "error.hpp"
#include "gnome/bus.hpp"

namespace kiv::gnome {

inline const Target DISPLAY_CONFIG{"org.gnome.Mutter.DisplayConfig",
                                   "/org/gnome/Mutter/DisplayConfig",
                                   "org.gnome.Mutter.DisplayConfig"};
inline const std::string REMOTE_DESKTOP_NAME = "org.gnome.Mutter.RemoteDesktop";

struct Monitor {
    Rect area;  // in the compositor's coordinates (logical pixels in a scaled layout)
    std::uint32_t pixel_width = 0, pixel_height = 0;  // of its mode, turned as it is shown
    // Stream pixels per unit of `area`: the scale in a logical layout, else 1.
    double stream_scale = 1;
    std::string connector;
    bool primary = false;
    bool operator==(const Monitor&) const = default;
};

// The logical monitors of a `GetCurrentState` answer, in its order; empty for an answer of
// another shape.
std::vector<Monitor> monitors_of_state(GVariant* state);

// The compositor of this session, as far as its monitors go. Thread-safe.
class Compositor {
  public:
    explicit Compositor(Bus& bus);
    ~Compositor();
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    // The monitors, read again only after a change; nothing while the compositor does not answer.
    std::optional<std::vector<Monitor>> monitors();
    // Counts the changes seen (monitors changed, compositor replaced): a new value means that
    // what was made for the old monitors must be made again.
    std::uint64_t generation() const { return generation_.load(); }
    Bus& bus() { return bus_; }

  private:
    Bus& bus_;
    std::uint64_t listener_ = 0;
    std::atomic<std::uint64_t> generation_{1};
    std::mutex lock_;
    std::uint64_t read_at_ = 0;  // the generation `cached_` was read in
    std::optional<std::vector<Monitor>> cached_;
};

// The process's compositor on the process's bus, made on first use.
Compositor& compositor();

// The monitor of `monitors` whose area is `area`.
std::optional<Monitor> monitor_at(const std::vector<Monitor>& monitors, const Rect& area);

}  // namespace kiv::gnome
