#include "gnome/monitors.hpp"

#include <gio/gio.h>

#include <cmath>
#include <map>
#include <utility>

namespace kiv::gnome {
namespace {

constexpr const char* STATE_TYPE = "(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})";
constexpr std::uint32_t LOGICAL_LAYOUT = 1;

using Size = std::pair<std::uint32_t, std::uint32_t>;

// Connector → the pixel size of its current mode.
std::map<std::string, Size> current_modes(GVariant* monitors) {
    std::map<std::string, Size> modes;
    GVariantIter monitor_iter;
    g_variant_iter_init(&monitor_iter, monitors);
    GVariant* monitor = nullptr;
    while ((monitor = g_variant_iter_next_value(&monitor_iter))) {
        const char* connector = nullptr;
        GVariant* mode_list = nullptr;
        g_variant_get(monitor, "((&ssss)@a(siiddada{sv})@a{sv})", &connector, nullptr, nullptr,
                      nullptr, &mode_list, nullptr);
        GVariantIter mode_iter;
        g_variant_iter_init(&mode_iter, mode_list);
        GVariant* mode = nullptr;
        while ((mode = g_variant_iter_next_value(&mode_iter))) {
            gint32 width = 0, height = 0;
            GVariant* properties = nullptr;
            g_variant_get(mode, "(siidd@ad@a{sv})", nullptr, &width, &height, nullptr, nullptr,
                          nullptr, &properties);
            gboolean current = FALSE;
            g_variant_lookup(properties, "is-current", "b", &current);
            if (current && width > 0 && height > 0)
                modes[connector] = {std::uint32_t(width), std::uint32_t(height)};
            g_variant_unref(properties);
            g_variant_unref(mode);
        }
        g_variant_unref(mode_list);
        g_variant_unref(monitor);
    }
    return modes;
}

// The first connector a logical monitor shows (mirrored monitors share one).
std::optional<std::string> first_connector(GVariant* monitor_ids) {
    if (g_variant_n_children(monitor_ids) == 0)
        return std::nullopt;
    GVariant* monitor_id = g_variant_get_child_value(monitor_ids, 0);
    const char* connector = nullptr;
    g_variant_get(monitor_id, "(&ssss)", &connector, nullptr, nullptr, nullptr);
    std::string found = connector;
    g_variant_unref(monitor_id);
    return found;
}

}  // namespace

std::vector<Monitor> monitors_of_state(GVariant* state) {
    std::vector<Monitor> found;
    if (!state || !g_variant_is_of_type(state, G_VARIANT_TYPE(STATE_TYPE)))
        return found;
    GVariant* monitors = g_variant_get_child_value(state, 1);
    GVariant* logical = g_variant_get_child_value(state, 2);
    GVariant* properties = g_variant_get_child_value(state, 3);
    auto modes = current_modes(monitors);
    std::uint32_t layout = 0;
    g_variant_lookup(properties, "layout-mode", "u", &layout);

    GVariantIter iter;
    g_variant_iter_init(&iter, logical);
    GVariant* entry = nullptr;
    while ((entry = g_variant_iter_next_value(&iter))) {
        gint32 x = 0, y = 0;
        double scale = 1;
        std::uint32_t transform = 0;
        gboolean primary = FALSE;
        GVariant* monitor_ids = nullptr;
        g_variant_get(entry, "(iidub@a(ssss)@a{sv})", &x, &y, &scale, &transform, &primary,
                      &monitor_ids, nullptr);
        auto connector = first_connector(monitor_ids);
        auto mode = connector ? modes.find(*connector) : modes.end();
        if (mode != modes.end() && scale > 0) {
            auto [width, height] = mode->second;
            if (transform % 2 == 1)  // turned by 90 or 270 degrees
                std::swap(width, height);
            double per_unit = layout == LOGICAL_LAYOUT ? scale : 1.0;
            found.push_back(
                Monitor{{x, y, round_i32(width / per_unit), round_i32(height / per_unit)},
                        width,
                        height,
                        per_unit,
                        *connector,
                        bool(primary)});
        }
        g_variant_unref(monitor_ids);
        g_variant_unref(entry);
    }
    g_variant_unref(properties);
    g_variant_unref(logical);
    g_variant_unref(monitors);
    return found;
}

Compositor::Compositor(Bus& bus) : bus_(bus) {
    bus_.match("type='signal',interface='org.gnome.Mutter.DisplayConfig',member='MonitorsChanged'");
    bus_.match(owner_rule(REMOTE_DESKTOP_NAME));
    listener_ = bus_.listen([this](const Signal& signal) {
        if ((signal.interface == DISPLAY_CONFIG.interface && signal.member == "MonitorsChanged") ||
            is_owner_change(signal, REMOTE_DESKTOP_NAME))
            ++generation_;
    });
}

Compositor::~Compositor() {
    bus_.unlisten(listener_);
}

std::optional<std::vector<Monitor>> Compositor::monitors() {
    std::lock_guard guard(lock_);
    auto now = generation_.load();
    if (cached_ && read_at_ == now)
        return cached_;
    auto state = bus_.call(DISPLAY_CONFIG, "GetCurrentState", nullptr);
    if (!state)
        return std::nullopt;
    cached_ = monitors_of_state(state->get());
    read_at_ = now;
    return cached_;
}

Compositor& compositor() {
    static Compositor* process = new Compositor(Bus::process());
    return *process;
}

std::optional<Monitor> monitor_at(const std::vector<Monitor>& monitors, const Rect& area) {
    for (const auto& m : monitors)
        if (m.area == area)
            return m;
    return std::nullopt;
}

}  // namespace kiv::gnome
