#include "input/x11/platform.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <string_view>

#include "input/x11/devices.hpp"
#include "input/x11/poster.hpp"
#include "input/x11/tap.hpp"

namespace kiv::input::x11 {
namespace {

Displays from_monitors(Display* d, Window root) {
    Displays found;
    bool primary_seen = false;
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(d, root, True, &count);
    for (int i = 0; i < count && found.rects.size() < MAX_DISPLAYS; ++i) {
        const auto& m = monitors[i];
        if (m.primary && !primary_seen) {
            primary_seen = true;
            found.main = found.rects.size();
        }
        found.rects.push_back(Rect{m.x, m.y, m.width, m.height});
    }
    if (monitors)
        XRRFreeMonitors(monitors);
    return found;
}

// Without RandR monitors: the CRTCs in use.
Displays from_crtcs(Display* d, Window root) {
    Displays found;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d, root);
    if (!resources)
        return found;
    for (int i = 0; i < resources->ncrtc && found.rects.size() < MAX_DISPLAYS; ++i) {
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, resources, resources->crtcs[i]);
        if (crtc && crtc->mode != None && crtc->noutput > 0)
            found.rects.push_back(
                Rect{crtc->x, crtc->y, std::int32_t(crtc->width), std::int32_t(crtc->height)});
        if (crtc)
            XRRFreeCrtcInfo(crtc);
    }
    XRRFreeScreenResources(resources);
    return found;
}

bool has_randr(Display* d) {
    int event = 0, error = 0;
    return XRRQueryExtension(d, &event, &error);
}

}  // namespace

bool is_wayland_session() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* session = std::getenv("XDG_SESSION_TYPE");
    return (wayland && *wayland) || (session && std::string_view(session) == "wayland");
}

std::optional<std::string> wayland_reason() {
    if (is_wayland_session())
        return "teclado e mouse indisponíveis: sessão Wayland cujo compositor não oferece "
               "org.gnome.Mutter.RemoteDesktop nem é o KWin; entre numa sessão X11, GNOME ou "
               "KDE Plasma para compartilhar teclado e mouse";
    return std::nullopt;
}

X11Platform::X11Platform(std::optional<std::string> display)
    : display_(display), queries_(display), drags_(std::move(display)) {}

X11Platform::~X11Platform() = default;

std::optional<Displays> X11Platform::displays() {
    std::lock_guard guard(queries_lock_);
    Display* d = queries_.get();
    if (!d)
        return std::nullopt;
    Window root = DefaultRootWindow(d);
    Displays found;
    if (has_randr(d)) {
        found = from_monitors(d, root);
        if (found.rects.empty())
            found = from_crtcs(d, root);
    }
    if (found.rects.empty())
        found = Displays{
            {Rect{0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))}}, 0};
    if (kiv::x11::is_dead(d))
        return std::nullopt;
    return found;
}

std::optional<std::string> X11Platform::unusable_reason() {
    std::lock_guard guard(queries_lock_);
    Display* d = queries_.get();
    std::string prefix = "teclado e mouse indisponíveis: ";
    if (!d)
        return prefix + "o servidor X não responde";
    if (!has_xtest(d))
        return prefix + "o servidor X não tem a extensão XTEST";
    if (!xinput_opcode(d))
        return prefix + "o servidor X não tem XInputExtension 2.2";
    if (!evdev_keycodes(d))
        return prefix + "o servidor X não usa os códigos de tecla evdev";
    if (kiv::x11::is_dead(d))
        return prefix + "o servidor X não responde";
    return std::nullopt;
}

std::optional<Platform::TapBody> X11Platform::make_tap(TapCallback callback) {
    if (tap_)
        return std::nullopt;
    tap_ = std::make_shared<TapLoop>(display_, std::move(callback));
    return [tap = tap_] { tap->run(); };
}

bool X11Platform::detach_cursor() {
    return tap_ && tap_->detach();
}

void X11Platform::attach_cursor() {
    if (tap_)
        tap_->attach();
}

void X11Platform::warp(std::int32_t x, std::int32_t y) {
    if (tap_)
        tap_->warp(x, y);
}

DraggedFiles X11Platform::dragged_files() {
    return drags_.files();
}

std::int64_t X11Platform::drag_count() {
    return drags_.count();
}

bool X11Platform::detach_cursor_for_drag() {
    return tap_ && tap_->detach_for_drag();
}

std::pair<double, double> X11Platform::cursor_location() {
    std::lock_guard guard(queries_lock_);
    Display* d = queries_.get();
    if (!d)
        return {0, 0};
    Window root = None, child = None;
    int x = 0, y = 0, window_x = 0, window_y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &window_x, &window_y, &mask))
        return {0, 0};
    return {x, y};
}

void X11Platform::end_local_drag() {
    x11::end_local_drag(display_);
}

std::unique_ptr<Poster> X11Platform::make_poster() {
    return XTestPoster::open(display_);
}

Instant X11Platform::now() {
    return Clock::now();
}

}  // namespace kiv::input::x11
