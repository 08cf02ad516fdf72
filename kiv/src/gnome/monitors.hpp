// The monitors of a GNOME compositor, from its display configuration (`GetCurrentState` of
// org.gnome.Mutter.DisplayConfig): one per logical monitor, in the compositor's coordinates, with
// the connector a screen cast records it by. Kept by `Compositor`, which reads them again when
// the compositor says they changed or when it was replaced. The virtual monitors this process
// makes for its desks are never among them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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

// One `GetCurrentState` answer as read, what a new configuration starts from.
struct DisplayState {
    struct Mode {
        std::string id;
        std::int32_t width = 0, height = 0;
        bool current = false;
    };
    struct Output {
        std::string connector, product;
        std::vector<Mode> modes;
    };
    struct Logical {
        std::int32_t x = 0, y = 0;
        double scale = 1;
        std::uint32_t transform = 0;
        bool primary = false;
        std::vector<std::string> connectors;
    };
    static constexpr std::uint32_t LOGICAL_LAYOUT = 1;

    std::uint32_t serial = 0;
    std::vector<Output> outputs;
    std::vector<Logical> logical;
    std::uint32_t layout_mode = 0;
    bool layout_mode_changeable = false;

    const Output* output(const std::string& connector) const;
};

// Nothing for an answer of another shape.
std::optional<DisplayState> display_state_of(GVariant* state);

// The virtual monitors this process made for its desks, which are not monitors of this machine:
// those it recorded, and while it makes one, any new virtual monitor of the compositor (the new
// one's connector is not known before it shows). Thread-safe.
class OwnVirtualMonitors {
  public:
    static constexpr const char* PRODUCT = "Virtual remote monitor";
    static OwnVirtualMonitors& process();

    // One is being made; `shown` are the connectors shown before it.
    void making(std::set<std::string> shown);
    // The one being made has `connector` (nothing: it was not made).
    void made(const std::optional<std::string>& connector);
    void removed(const std::string& connector);
    bool owns(const std::string& connector, const std::string& product) const;

  private:
    mutable std::mutex lock_;
    std::set<std::string> own_;
    std::optional<std::set<std::string>> making_beside_;
};

// The logical monitors of a display state, in its order, each named by its first connector that
// is not one of `own`'s; a logical monitor of `own`'s alone is left out.
std::vector<Monitor> monitors_of(const DisplayState& state,
                                 const OwnVirtualMonitors& own = OwnVirtualMonitors::process());
// The same from a `GetCurrentState` answer; empty for an answer of another shape.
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
    std::optional<DisplayState> cached_;
};

// The process's compositor on the process's bus, made on first use.
Compositor& compositor();

// The monitor of `monitors` whose area is `area`.
std::optional<Monitor> monitor_at(const std::vector<Monitor>& monitors, const Rect& area);

}  // namespace kiv::gnome
