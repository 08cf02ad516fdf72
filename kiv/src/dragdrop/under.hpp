// The window under a point of the screen, as far as a drop needs it: none (the desktop), or a
// window with what a GTK application window publishes about itself, which is how a file
// manager's folder window is recognised. Read from the X server on X11; in a GNOME Wayland
// session ordinary programs cannot ask the compositor, and our shell extension answers instead.
#pragma once

#include <optional>
#include <string>

namespace kiv::dragdrop {

struct Under {
    enum class Kind {
        Unknown,  // nothing to ask, or no answer
        Desktop,  // no window, or the desktop's own window
        Window,
    };
    Kind kind = Kind::Unknown;
    // The window's object path and its program's unique name on the session bus; empty when
    // the window does not publish them.
    std::string object_path, bus_name;
    // The window's title, when the desktop tells it.
    std::optional<std::string> title;
};

// What lies under (x, y) in global screen coordinates; this process's own windows, docks and
// menus are looked through.
Under under_point(double x, double y);

// The same, from the X server named by DISPLAY.
Under x11_under_point(double x, double y);
// The same, from the shell extension of this program in GNOME Shell; a window that publishes
// nothing also stands for no window, which the shell does not tell apart.
Under shell_under_point(double x, double y);

}  // namespace kiv::dragdrop
