#include "kde/layer_shell.hpp"

#include <wayland-client.h>

#include "xdg-shell-client-protocol.h"

namespace kiv::kde::layer {
namespace {

// Requests and events by opcode, as the protocol lists them.
enum ShellRequest : std::uint32_t { GetLayerSurface = 0, DestroyShell = 1 };
enum SurfaceRequest : std::uint32_t {
    SetSize = 0,
    SetAnchor = 1,
    SetExclusiveZone = 2,
    SetMargin = 3,
    SetKeyboardInteractivity = 4,
    AckConfigure = 6,
    DestroySurface = 7,
};

const wl_interface* const NO_TYPES[4] = {nullptr, nullptr, nullptr, nullptr};
const wl_interface* const GET_SURFACE_TYPES[5] = {&SURFACE, &wl_surface_interface,
                                                  &wl_output_interface, nullptr, nullptr};
const wl_interface* const GET_POPUP_TYPES[1] = {&xdg_popup_interface};

// A version digit leads the signature of what came later than version 1.
const wl_message SHELL_REQUESTS[] = {
    {"get_layer_surface", "no?ous", const_cast<const wl_interface**>(GET_SURFACE_TYPES)},
    {"destroy", "3", const_cast<const wl_interface**>(NO_TYPES)},
};
const wl_message SURFACE_REQUESTS[] = {
    {"set_size", "uu", const_cast<const wl_interface**>(NO_TYPES)},
    {"set_anchor", "u", const_cast<const wl_interface**>(NO_TYPES)},
    {"set_exclusive_zone", "i", const_cast<const wl_interface**>(NO_TYPES)},
    {"set_margin", "iiii", const_cast<const wl_interface**>(NO_TYPES)},
    {"set_keyboard_interactivity", "u", const_cast<const wl_interface**>(NO_TYPES)},
    {"get_popup", "o", const_cast<const wl_interface**>(GET_POPUP_TYPES)},
    {"ack_configure", "u", const_cast<const wl_interface**>(NO_TYPES)},
    {"destroy", "", const_cast<const wl_interface**>(NO_TYPES)},
    {"set_layer", "2u", const_cast<const wl_interface**>(NO_TYPES)},
};
const wl_message SURFACE_EVENTS[] = {
    {"configure", "uuu", const_cast<const wl_interface**>(NO_TYPES)},
    {"closed", "", const_cast<const wl_interface**>(NO_TYPES)},
};

wl_proxy* proxy(auto* object) {
    return reinterpret_cast<wl_proxy*>(object);
}

template <class... Args>
void request(auto* object, std::uint32_t opcode, Args... args) {
    wl_proxy_marshal_flags(proxy(object), opcode, nullptr, wl_proxy_get_version(proxy(object)), 0,
                           args...);
}

void request_destroy(auto* object, std::uint32_t opcode) {
    wl_proxy_marshal_flags(proxy(object), opcode, nullptr, wl_proxy_get_version(proxy(object)),
                           WL_MARSHAL_FLAG_DESTROY);
}

}  // namespace

const wl_interface SHELL{"zwlr_layer_shell_v1", int(SHELL_VERSION), 2, SHELL_REQUESTS, 0, nullptr};
const wl_interface SURFACE{"zwlr_layer_surface_v1", int(SHELL_VERSION), 9, SURFACE_REQUESTS, 2,
                           SURFACE_EVENTS};

zwlr_layer_surface_v1* get_surface(zwlr_layer_shell_v1* shell, wl_surface* surface,
                                   wl_output* output, Layer layer, const char* name_space) {
    wl_proxy* made = wl_proxy_marshal_flags(proxy(shell), GetLayerSurface, &SURFACE,
                                            wl_proxy_get_version(proxy(shell)), 0, nullptr, surface,
                                            output, std::uint32_t(layer), name_space);
    return reinterpret_cast<zwlr_layer_surface_v1*>(made);
}

void destroy(zwlr_layer_shell_v1* shell) {
    if (wl_proxy_get_version(proxy(shell)) >= 3)
        request_destroy(shell, DestroyShell);
    else
        wl_proxy_destroy(proxy(shell));
}

void set_size(zwlr_layer_surface_v1* surface, std::uint32_t width, std::uint32_t height) {
    request(surface, SetSize, width, height);
}

void set_anchor(zwlr_layer_surface_v1* surface, std::uint32_t anchors) {
    request(surface, SetAnchor, anchors);
}

void set_exclusive_zone(zwlr_layer_surface_v1* surface, std::int32_t zone) {
    request(surface, SetExclusiveZone, zone);
}

void set_margin(zwlr_layer_surface_v1* surface, std::int32_t top, std::int32_t right,
                std::int32_t bottom, std::int32_t left) {
    request(surface, SetMargin, top, right, bottom, left);
}

void set_keyboard_interactivity(zwlr_layer_surface_v1* surface, Keyboard keyboard) {
    request(surface, SetKeyboardInteractivity, std::uint32_t(keyboard));
}

void ack_configure(zwlr_layer_surface_v1* surface, std::uint32_t serial) {
    request(surface, AckConfigure, serial);
}

void destroy(zwlr_layer_surface_v1* surface) {
    request_destroy(surface, DestroySurface);
}

void add_listener(zwlr_layer_surface_v1* surface, const SurfaceListener& listener, void* data) {
    // The listener's functions in event order, as libwayland calls them.
    wl_proxy_add_listener(
        proxy(surface), reinterpret_cast<void (**)(void)>(const_cast<SurfaceListener*>(&listener)),
        data);
}

}  // namespace kiv::kde::layer
