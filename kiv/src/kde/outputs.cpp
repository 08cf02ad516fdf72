#include "kde/outputs.hpp"

#include <wayland-client.h>

#include "kde-output-order-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace kiv::kde {

struct Outputs::Tracked {
    std::uint64_t* generation = nullptr;  // the owner's
    wl_output* output = nullptr;
    zxdg_output_v1* logical = nullptr;
    Output pending;
    std::optional<Output> shown;  // once the compositor said all
    bool sized = false;           // the logical size came
};

namespace {

// Name and description come from the output itself since version 4, else from its logical
// description.
constexpr std::uint32_t OUTPUT_VERSION = 4;
constexpr std::uint32_t MANAGER_VERSION = 3;

// The output has said all its changes: they show from now on.
void output_done(void* data, wl_output*) {
    auto* tracked = static_cast<Outputs::Tracked*>(data);
    if (!tracked->sized || tracked->shown == tracked->pending)
        return;
    tracked->shown = tracked->pending;
    ++*tracked->generation;
}
// Older compositors end a logical description with a done of its own.
void logical_done(void* data, zxdg_output_v1*) {
    output_done(data, nullptr);
}

void forget_output(Outputs::Tracked& tracked) {
    if (tracked.logical)
        zxdg_output_v1_destroy(tracked.logical);
    if (wl_output_get_version(tracked.output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
        wl_output_release(tracked.output);
    else
        wl_output_destroy(tracked.output);
}

void output_geometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                     std::int32_t, const char*, const char*, std::int32_t) {}
void output_mode(void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {}

void output_scale(void* data, wl_output*, std::int32_t factor) {
    static_cast<Outputs::Tracked*>(data)->pending.scale = factor;
}
void output_name(void* data, wl_output*, const char* name) {
    static_cast<Outputs::Tracked*>(data)->pending.name = name;
}
void output_description(void* data, wl_output*, const char* description) {
    static_cast<Outputs::Tracked*>(data)->pending.description = description;
}

void logical_position(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
    auto& area = static_cast<Outputs::Tracked*>(data)->pending.area;
    area.x = x;
    area.y = y;
}
void logical_size(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
    auto* tracked = static_cast<Outputs::Tracked*>(data);
    tracked->pending.area.w = width;
    tracked->pending.area.h = height;
    tracked->sized = width > 0 && height > 0;
}
void logical_name(void* data, zxdg_output_v1*, const char* name) {
    auto* tracked = static_cast<Outputs::Tracked*>(data);
    if (wl_output_get_version(tracked->output) < OUTPUT_VERSION)
        tracked->pending.name = name;
}
void logical_description(void* data, zxdg_output_v1*, const char* description) {
    auto* tracked = static_cast<Outputs::Tracked*>(data);
    if (wl_output_get_version(tracked->output) < OUTPUT_VERSION)
        tracked->pending.description = description;
}

void order_output(void* data, kde_output_order_v1*, const char* name) {
    static_cast<Outputs::Order*>(data)->coming.emplace_back(name);
}
void order_done(void* data, kde_output_order_v1*) {
    auto* order = static_cast<Outputs::Order*>(data);
    if (order->coming != order->said) {
        order->said = order->coming;
        ++*order->generation;
    }
    order->coming.clear();
}

}  // namespace

Outputs::Outputs(Connection& connection) : connection_(connection) {
    order_.generation = &generation_;
    if (auto manager = connection.global(zxdg_output_manager_v1_interface.name))
        add(*manager);
    if (auto order = connection.global(kde_output_order_v1_interface.name))
        add(*order);
    for (const auto& [name, global] : connection.globals())
        if (global.interface == wl_output_interface.name)
            add(global);
    listener_ = connection.listen([this](const Global& global, bool added) {
        if (added) {
            add(global);
            return;
        }
        auto found = tracked_.find(global.name);
        if (found == tracked_.end())
            return;
        forget_output(*found->second);
        tracked_.erase(found);
        ++generation_;
    });
}

Outputs::~Outputs() {
    connection_.unlisten(listener_);
    for (auto& [name, tracked] : tracked_)
        forget_output(*tracked);
    if (manager_)
        zxdg_output_manager_v1_destroy(manager_);
    if (order_proxy_)
        kde_output_order_v1_destroy(order_proxy_);
}

void Outputs::add(const Global& global) {
    if (global.interface == zxdg_output_manager_v1_interface.name && !manager_) {
        manager_ = static_cast<zxdg_output_manager_v1*>(
            connection_.bind(global, zxdg_output_manager_v1_interface, MANAGER_VERSION));
        for (auto& [name, tracked] : tracked_)
            describe(*tracked);
        return;
    }
    if (global.interface == kde_output_order_v1_interface.name && !order_proxy_) {
        order_proxy_ = static_cast<kde_output_order_v1*>(
            connection_.bind(global, kde_output_order_v1_interface, 1));
        static const kde_output_order_v1_listener listener{order_output, order_done};
        kde_output_order_v1_add_listener(order_proxy_, &listener, &order_);
        return;
    }
    if (global.interface != wl_output_interface.name || tracked_.contains(global.name))
        return;
    auto tracked = std::make_unique<Tracked>();
    tracked->generation = &generation_;
    tracked->output =
        static_cast<wl_output*>(connection_.bind(global, wl_output_interface, OUTPUT_VERSION));
    tracked->pending.handle = tracked->output;
    static const wl_output_listener listener{output_geometry, output_mode, output_done,
                                             output_scale,    output_name, output_description};
    wl_output_add_listener(tracked->output, &listener, tracked.get());
    describe(*tracked);
    tracked_.emplace(global.name, std::move(tracked));
}

void Outputs::describe(Tracked& tracked) {
    if (!manager_ || tracked.logical)
        return;
    tracked.logical = zxdg_output_manager_v1_get_xdg_output(manager_, tracked.output);
    static const zxdg_output_v1_listener listener{logical_position, logical_size, logical_done,
                                                  logical_name, logical_description};
    zxdg_output_v1_add_listener(tracked.logical, &listener, &tracked);
}

std::optional<std::string> Outputs::primary() const {
    if (order_.said.empty())
        return std::nullopt;
    return order_.said.front();
}

std::vector<Output> Outputs::list() const {
    std::vector<Output> shown;
    for (const auto& [name, tracked] : tracked_)
        if (tracked->shown)
            shown.push_back(*tracked->shown);
    return shown;
}

}  // namespace kiv::kde
