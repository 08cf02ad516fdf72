// The layer shell (zwlr_layer_shell_v1, version 3), which KWin offers every client: surfaces
// that sit in a layer above or below the windows, anchored to an output's edges, optionally
// taking the keyboard. No system package carries its protocol description, so its two
// interfaces' tables and the few requests and events used are written out here.
#pragma once

#include <cstdint>

struct wl_interface;
struct wl_output;
struct wl_surface;
struct zwlr_layer_shell_v1;
struct zwlr_layer_surface_v1;

namespace kiv::kde::layer {

extern const wl_interface SHELL;    // "zwlr_layer_shell_v1"
extern const wl_interface SURFACE;  // "zwlr_layer_surface_v1"
inline constexpr std::uint32_t SHELL_VERSION = 3;

enum Layer : std::uint32_t { Background = 0, Bottom = 1, Top = 2, Overlay = 3 };
enum Anchor : std::uint32_t { AnchorTop = 1, AnchorBottom = 2, AnchorLeft = 4, AnchorRight = 8 };
// Up to version 3 keyboard interactivity is a yes or no.
enum Keyboard : std::uint32_t { KeyboardNone = 0, KeyboardExclusive = 1 };

// The surface's role on `output` (nullptr: the compositor's choice); `name_space` names its use.
zwlr_layer_surface_v1* get_surface(zwlr_layer_shell_v1* shell, wl_surface* surface,
                                   wl_output* output, Layer layer, const char* name_space);
void destroy(zwlr_layer_shell_v1* shell);

void set_size(zwlr_layer_surface_v1* surface, std::uint32_t width, std::uint32_t height);
void set_anchor(zwlr_layer_surface_v1* surface, std::uint32_t anchors);
// −1: the surface stays at its anchors whatever other surfaces reserve there.
void set_exclusive_zone(zwlr_layer_surface_v1* surface, std::int32_t zone);
void set_margin(zwlr_layer_surface_v1* surface, std::int32_t top, std::int32_t right,
                std::int32_t bottom, std::int32_t left);
void set_keyboard_interactivity(zwlr_layer_surface_v1* surface, Keyboard keyboard);
void ack_configure(zwlr_layer_surface_v1* surface, std::uint32_t serial);
void destroy(zwlr_layer_surface_v1* surface);

struct SurfaceListener {
    // The size to use (0: the client's choice), to be acknowledged before the next commit.
    void (*configure)(void* data, zwlr_layer_surface_v1* surface, std::uint32_t serial,
                      std::uint32_t width, std::uint32_t height);
    // The compositor took the surface away (its output went): destroy it.
    void (*closed)(void* data, zwlr_layer_surface_v1* surface);
};
void add_listener(zwlr_layer_surface_v1* surface, const SurfaceListener& listener, void* data);

}  // namespace kiv::kde::layer
