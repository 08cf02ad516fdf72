// Kept apart and last: the X headers' macros (Status, None, …) clash with the shell's names.
#include "shell/update_notices.hpp"

#include <limits>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace tessaloom {

double x11_idle_seconds() {
    constexpr double UNKNOWN = std::numeric_limits<double>::quiet_NaN();
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return UNKNOWN;
    double idle = UNKNOWN;
    int event_base = 0, error_base = 0;
    if (XScreenSaverQueryExtension(display, &event_base, &error_base)) {
        if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
            if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info))
                idle = static_cast<double>(info->idle) / 1000.0;
            XFree(info);
        }
    }
    XCloseDisplay(display);
    return idle;
}

}  // namespace tessaloom
