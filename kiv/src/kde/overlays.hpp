// Transparent surfaces in the compositor's overlay layer, above every window: a strip along an
// output's edge that sees the pointer arrive, or the whole output, which takes the pointer and,
// when asked, the keyboard. Each shows one transparent pixel stretched to its size, so a surface
// of any size costs the compositor nothing to draw.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "kde/connection.hpp"

struct wl_buffer;
struct wl_compositor;
struct wl_output;
struct wl_surface;
struct wp_viewport;
struct wp_viewporter;
struct zwlr_layer_shell_v1;
struct zwlr_layer_surface_v1;

namespace kiv::kde {

// Where on its output an overlay lies: anchored to some of the output's edges (layer::Anchor),
// with a size (0 across two opposite anchors: the output's) and margins from the anchored edges.
struct Placement {
    std::uint32_t anchors = 0;
    std::uint32_t width = 0, height = 0;
    std::int32_t top = 0, left = 0;
    bool keyboard = false;  // takes the keyboard while it is shown
};

class Overlay {
  public:
    ~Overlay();
    Overlay(const Overlay&) = delete;
    Overlay& operator=(const Overlay&) = delete;

    wl_surface* surface() const { return surface_; }
    // The compositor showed it (its first configuration was answered with a picture).
    bool shown() const { return shown_; }
    // The compositor took it away (its output went).
    bool closed() const { return closed_; }

  private:
    friend class Overlays;
    Overlay() = default;
    static void on_configure(void* self, zwlr_layer_surface_v1* role, std::uint32_t serial,
                             std::uint32_t width, std::uint32_t height);
    static void on_closed(void* self, zwlr_layer_surface_v1* role);

    wl_surface* surface_ = nullptr;
    wp_viewport* viewport_ = nullptr;
    zwlr_layer_surface_v1* role_ = nullptr;
    wl_buffer* pixel_ = nullptr;  // the Overlays' one
    bool shown_ = false;
    bool closed_ = false;
};

class Overlays {
  public:
    // Nothing when the compositor lacks one of the interfaces needed.
    static std::unique_ptr<Overlays> open(Connection& connection);
    ~Overlays();
    Overlays(const Overlays&) = delete;
    Overlays& operator=(const Overlays&) = delete;

    // A new overlay on `output`, shown once the compositor configured it (after a round trip).
    std::unique_ptr<Overlay> make(wl_output* output, const Placement& placement);

  private:
    Overlays() = default;

    wl_compositor* compositor_ = nullptr;
    zwlr_layer_shell_v1* shell_ = nullptr;
    wp_viewporter* viewporter_ = nullptr;
    wl_buffer* pixel_ = nullptr;
};

}  // namespace kiv::kde
