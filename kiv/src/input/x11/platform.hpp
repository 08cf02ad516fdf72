// The X11 backend of the input platform: monitors from XRandR, the capture thread on XInput2
// raw events (a grab of the crossing master pointer and its keyboard detaches the cursor), and
// injection through XTest. Every connection comes from the process's X11 connection module, so
// a lost or restarted server never ends the process: what needs the server reports
// "unavailable" until it is back.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "input/platform.hpp"
#include "input/x11/drag_selection.hpp"
#include "x11/connection.hpp"

namespace kiv::input::x11 {

class TapLoop;

// Whether this is a Wayland session (WAYLAND_DISPLAY set or XDG_SESSION_TYPE=wayland), whose
// XWayland knows only the X windows.
bool is_wayland_session();

// Why this session cannot share keyboard and mouse through X11, when it is a Wayland session
// (XWayland sees input only while an X window has focus, and posts into X windows only).
std::optional<std::string> wayland_reason();

class X11Platform : public Platform {
  public:
    // `display`: nothing for $DISPLAY.
    explicit X11Platform(std::optional<std::string> display = std::nullopt);
    ~X11Platform() override;

    std::optional<Displays> displays() override;
    std::optional<std::string> unusable_reason() override;
    std::optional<TapBody> make_tap(TapCallback callback) override;
    bool detach_cursor() override;
    void attach_cursor() override;
    void warp(std::int32_t x, std::int32_t y) override;
    DraggedFiles dragged_files() override;
    std::int64_t drag_count() override;
    bool detach_cursor_for_drag() override;
    std::pair<double, double> cursor_location() override;
    void end_local_drag() override;
    std::unique_ptr<Poster> make_poster() override;
    Instant now() override;

  private:
    std::optional<std::string> display_;
    std::mutex queries_lock_;  // monitor and capability queries share one connection
    kiv::x11::Connection queries_;
    std::shared_ptr<TapLoop> tap_;
    DragSelection drags_;
};

}  // namespace kiv::input::x11
