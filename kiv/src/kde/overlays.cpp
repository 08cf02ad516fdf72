#include "kde/overlays.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include <wayland-client.h>

#include "kde/layer_shell.hpp"
#include "viewporter-client-protocol.h"

namespace kiv::kde {
namespace {

// What the overlays are to the compositor (it may show it in its debugging tools).
constexpr const char* OVERLAY_NAMESPACE = "tessaloom";

// One transparent ARGB pixel in shared memory.
wl_buffer* transparent_pixel(wl_shm* shm) {
    int fd = memfd_create("kiv-pixel", MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    wl_buffer* buffer = nullptr;
    if (ftruncate(fd, 4) == 0) {
        wl_shm_pool* pool = wl_shm_create_pool(shm, fd, 4);
        buffer = wl_shm_pool_create_buffer(pool, 0, 1, 1, 4, WL_SHM_FORMAT_ARGB8888);
        wl_shm_pool_destroy(pool);
    }
    close(fd);
    return buffer;
}

}  // namespace

std::unique_ptr<Overlays> Overlays::open(Connection& connection) {
    std::unique_ptr<Overlays> made(new Overlays);
    made->compositor_ = connection.bind_offered<wl_compositor>(wl_compositor_interface, 4);
    made->shell_ = connection.bind_offered<zwlr_layer_shell_v1>(layer::SHELL, layer::SHELL_VERSION);
    made->viewporter_ = connection.bind_offered<wp_viewporter>(wp_viewporter_interface, 1);
    auto* shm = connection.bind_offered<wl_shm>(wl_shm_interface, 1);
    if (shm) {
        made->pixel_ = transparent_pixel(shm);
        wl_shm_destroy(shm);
    }
    if (!made->compositor_ || !made->shell_ || !made->viewporter_ || !made->pixel_)
        return nullptr;
    return made;
}

Overlays::~Overlays() {
    if (pixel_)
        wl_buffer_destroy(pixel_);
    if (viewporter_)
        wp_viewporter_destroy(viewporter_);
    if (shell_)
        layer::destroy(shell_);
    if (compositor_)
        wl_compositor_destroy(compositor_);
}

std::unique_ptr<Overlay> Overlays::make(wl_output* output, const Placement& placement) {
    static const layer::SurfaceListener listener{&Overlay::on_configure, &Overlay::on_closed};
    std::unique_ptr<Overlay> overlay(new Overlay);
    overlay->pixel_ = pixel_;
    overlay->surface_ = wl_compositor_create_surface(compositor_);
    overlay->viewport_ = wp_viewporter_get_viewport(viewporter_, overlay->surface_);
    overlay->role_ =
        layer::get_surface(shell_, overlay->surface_, output, layer::Overlay, OVERLAY_NAMESPACE);
    layer::add_listener(overlay->role_, listener, overlay.get());
    layer::set_anchor(overlay->role_, placement.anchors);
    layer::set_size(overlay->role_, placement.width, placement.height);
    layer::set_margin(overlay->role_, placement.top, 0, 0, placement.left);
    // Where panels keep their space the overlay still lies on the output's very edge.
    layer::set_exclusive_zone(overlay->role_, -1);
    layer::set_keyboard_interactivity(
        overlay->role_, placement.keyboard ? layer::KeyboardExclusive : layer::KeyboardNone);
    wl_surface_commit(overlay->surface_);
    return overlay;
}

Overlay::~Overlay() {
    layer::destroy(role_);
    wp_viewport_destroy(viewport_);
    wl_surface_destroy(surface_);
}

void Overlay::on_configure(void* self, zwlr_layer_surface_v1* role, std::uint32_t serial,
                           std::uint32_t width, std::uint32_t height) {
    auto* overlay = static_cast<Overlay*>(self);
    layer::ack_configure(role, serial);
    wp_viewport_set_destination(overlay->viewport_, std::int32_t(std::max(width, 1u)),
                                std::int32_t(std::max(height, 1u)));
    wl_surface_attach(overlay->surface_, overlay->pixel_, 0, 0);
    wl_surface_damage_buffer(overlay->surface_, 0, 0, 1, 1);
    wl_surface_commit(overlay->surface_);
    overlay->shown_ = true;
}

void Overlay::on_closed(void* self, zwlr_layer_surface_v1*) {
    static_cast<Overlay*>(self)->closed_ = true;
}

}  // namespace kiv::kde
