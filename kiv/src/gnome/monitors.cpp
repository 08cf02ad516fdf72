#include "gnome/monitors.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <utility>

namespace kiv::gnome {
namespace {

constexpr const char* STATE_TYPE = "(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})";

// Calls `f` with each child of `container`.
template <class F>
void for_each_child(GVariant* container, F f) {
    GVariantIter iter;
    g_variant_iter_init(&iter, container);
    while (GVariant* child = g_variant_iter_next_value(&iter)) {
        f(child);
        g_variant_unref(child);
    }
}

std::vector<DisplayState::Mode> modes_of(GVariant* mode_list) {
    std::vector<DisplayState::Mode> modes;
    for_each_child(mode_list, [&](GVariant* mode) {
        const char* id = nullptr;
        gint32 width = 0, height = 0;
        GVariant* properties = nullptr;
        g_variant_get(mode, "(&siidd@ad@a{sv})", &id, &width, &height, nullptr, nullptr, nullptr,
                      &properties);
        gboolean current = FALSE;
        g_variant_lookup(properties, "is-current", "b", &current);
        modes.push_back({id, width, height, bool(current)});
        g_variant_unref(properties);
    });
    return modes;
}

std::vector<DisplayState::Output> outputs_of(GVariant* monitors) {
    std::vector<DisplayState::Output> outputs;
    for_each_child(monitors, [&](GVariant* monitor) {
        const char *connector = nullptr, *product = nullptr;
        GVariant* mode_list = nullptr;
        g_variant_get(monitor, "((&s&s&s&s)@a(siiddada{sv})@a{sv})", &connector, nullptr, &product,
                      nullptr, &mode_list, nullptr);
        outputs.push_back({connector, product, modes_of(mode_list)});
        g_variant_unref(mode_list);
    });
    return outputs;
}

std::vector<DisplayState::Logical> logical_of(GVariant* logical) {
    std::vector<DisplayState::Logical> found;
    for_each_child(logical, [&](GVariant* entry) {
        DisplayState::Logical l;
        gboolean primary = FALSE;
        GVariant* monitor_ids = nullptr;
        g_variant_get(entry, "(iidub@a(ssss)@a{sv})", &l.x, &l.y, &l.scale, &l.transform, &primary,
                      &monitor_ids, nullptr);
        l.primary = primary;
        for_each_child(monitor_ids, [&](GVariant* id) {
            const char* connector = nullptr;
            g_variant_get(id, "(&ssss)", &connector, nullptr, nullptr, nullptr);
            l.connectors.emplace_back(connector);
        });
        found.push_back(std::move(l));
        g_variant_unref(monitor_ids);
    });
    return found;
}

// The pixel size of the current mode of `output`.
std::optional<std::pair<std::uint32_t, std::uint32_t>> current_size(
    const DisplayState::Output& output) {
    for (const auto& mode : output.modes)
        if (mode.current && mode.width > 0 && mode.height > 0)
            return std::pair{std::uint32_t(mode.width), std::uint32_t(mode.height)};
    return std::nullopt;
}

}  // namespace

const DisplayState::Output* DisplayState::output(const std::string& connector) const {
    for (const auto& o : outputs)
        if (o.connector == connector)
            return &o;
    return nullptr;
}

std::optional<DisplayState> display_state_of(GVariant* state) {
    if (!state || !g_variant_is_of_type(state, G_VARIANT_TYPE(STATE_TYPE)))
        return std::nullopt;
    DisplayState read;
    GVariant* monitors = nullptr;
    GVariant* logical = nullptr;
    GVariant* properties = nullptr;
    g_variant_get(state, "(u@a((ssss)a(siiddada{sv})a{sv})@a(iiduba(ssss)a{sv})@a{sv})",
                  &read.serial, &monitors, &logical, &properties);
    read.outputs = outputs_of(monitors);
    read.logical = logical_of(logical);
    g_variant_lookup(properties, "layout-mode", "u", &read.layout_mode);
    gboolean changeable = FALSE;
    g_variant_lookup(properties, "supports-changing-layout-mode", "b", &changeable);
    read.layout_mode_changeable = changeable;
    g_variant_unref(properties);
    g_variant_unref(logical);
    g_variant_unref(monitors);
    return read;
}

OwnVirtualMonitors& OwnVirtualMonitors::process() {
    static auto* own = new OwnVirtualMonitors;
    return *own;
}

void OwnVirtualMonitors::making(std::set<std::string> shown) {
    std::lock_guard guard(lock_);
    making_beside_ = std::move(shown);
}

void OwnVirtualMonitors::made(const std::optional<std::string>& connector) {
    std::lock_guard guard(lock_);
    making_beside_.reset();
    if (connector)
        own_.insert(*connector);
}

void OwnVirtualMonitors::removed(const std::string& connector) {
    std::lock_guard guard(lock_);
    own_.erase(connector);
}

bool OwnVirtualMonitors::owns(const std::string& connector, const std::string& product) const {
    std::lock_guard guard(lock_);
    return own_.contains(connector) ||
           (making_beside_ && product == PRODUCT && !making_beside_->contains(connector));
}

std::vector<Monitor> monitors_of(const DisplayState& state, const OwnVirtualMonitors& own) {
    std::vector<Monitor> found;
    for (const auto& l : state.logical) {
        auto shown = std::find_if(l.connectors.begin(), l.connectors.end(), [&](const auto& c) {
            const auto* output = state.output(c);
            return output && !own.owns(c, output->product);
        });
        if (shown == l.connectors.end())
            continue;
        auto size = current_size(*state.output(*shown));
        if (!size || l.scale <= 0)
            continue;
        auto [width, height] = *size;
        if (l.transform % 2 == 1)  // turned by 90 or 270 degrees
            std::swap(width, height);
        double per_unit = state.layout_mode == DisplayState::LOGICAL_LAYOUT ? l.scale : 1.0;
        found.push_back(
            Monitor{{l.x, l.y, round_i32(width / per_unit), round_i32(height / per_unit)},
                    width,
                    height,
                    per_unit,
                    *shown,
                    l.primary});
    }
    return found;
}

std::vector<Monitor> monitors_of_state(GVariant* state) {
    auto read = display_state_of(state);
    return read ? monitors_of(*read) : std::vector<Monitor>{};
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
    if (!cached_ || read_at_ != now) {
        auto state = bus_.call(DISPLAY_CONFIG, "GetCurrentState", nullptr);
        if (!state)
            return std::nullopt;
        cached_ = display_state_of(state->get()).value_or(DisplayState{});
        read_at_ = now;
    }
    // Filtered at each call: what this process owns changes without the compositor's word.
    return monitors_of(*cached_);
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
