#include "dragdrop/dragdrop.hpp"
#include "input/geometry.hpp"
#include "transfer/downloads.hpp"
#include "x11/connection.hpp"

// After the project's headers: Xlib defines None and Bool as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

namespace kiv::dragdrop {
namespace {

// What lies under a point of the screen.
enum class Under { Desktop, Window };

// The 32-bit items of a window property (as Xlib hands them, one long each).
std::vector<long> property_items(Display* d, Window w, Atom property, Atom type) {
    Atom got_type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> items;
    if (XGetWindowProperty(d, w, property, 0, 64, False, type, &got_type, &format, &count, &after,
                           &data) == Success &&
        data && format == 32) {
        const long* values = reinterpret_cast<const long*>(data);
        items.assign(values, values + count);
    }
    if (data)
        XFree(data);
    return items;
}

bool has_property(Display* d, Window w, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool has = XGetWindowProperty(d, w, property, 0, 0, False, AnyPropertyType, &type, &format,
                                  &count, &after, &data) == Success &&
               type != None;
    if (data)
        XFree(data);
    return has;
}

// The client window of a top-level window: itself when it has WM_STATE, else the first
// descendant that has it (a window manager's frame holds its client inside).
Window client_of(Display* d, Window top, Atom wm_state, int depth = 0) {
    if (has_property(d, top, wm_state) || depth > 3)
        return top;
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    Window found = None;
    if (XQueryTree(d, top, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && found == None; ++i) {
            Window inner = client_of(d, children[i], wm_state, depth + 1);
            if (has_property(d, inner, wm_state))
                found = inner;
        }
    }
    if (children)
        XFree(children);
    return found == None ? top : found;
}

bool contains(const XWindowAttributes& a, std::int32_t x, std::int32_t y) {
    std::int64_t width = std::int64_t(a.width) + 2 * a.border_width;
    std::int64_t height = std::int64_t(a.height) + 2 * a.border_width;
    return a.x <= x && x < a.x + width && a.y <= y && y < a.y + height;
}

// The top-level window that decides a drop at (x, y), walked from the top of the stack.
Under under_point(Display* d, std::int32_t x, std::int32_t y) {
    Atom wm_state = XInternAtom(d, "WM_STATE", False);
    Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
    Atom type_atom = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
    Atom desktop_type = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    Under under = Under::Desktop;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count))
        return under;
    for (unsigned i = count; i-- > 0;) {  // children come bottom first
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable ||
            a.override_redirect || !contains(a, x, y))
            continue;
        Window client = client_of(d, children[i], wm_state);
        auto pid = property_items(d, client, pid_atom, XA_CARDINAL);
        if (!pid.empty() && pid_t(pid.front()) == ::getpid())
            continue;
        auto types = property_items(d, client, type_atom, XA_ATOM);
        bool desktop = std::ranges::find(types, long(desktop_type)) != types.end();
        under = desktop ? Under::Desktop : Under::Window;
        break;
    }
    if (children)
        XFree(children);
    return under;
}

// Nothing without an X display.
std::optional<Under> ask_x(double x, double y) {
    kiv::x11::install_handlers();
    Display* d = kiv::x11::open_display();
    if (!d)
        return std::nullopt;
    auto under = under_point(d, input::floor_i32(x), input::floor_i32(y));
    bool lost = kiv::x11::is_dead(d);
    kiv::x11::close_display(d);
    return lost ? std::nullopt : std::optional(under);
}

}  // namespace

std::optional<std::filesystem::path> desktop_folder() {
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
    if (!folder || !*folder)
        return std::nullopt;
    return std::filesystem::path(folder);
}

std::pair<std::filesystem::path, bool> target_at(double x, double y) {
    if (ask_x(x, y) == Under::Desktop) {
        auto desktop = desktop_folder();
        std::error_code error;
        if (desktop && std::filesystem::is_directory(*desktop, error))
            return {*desktop, true};
    }
    return {transfer::downloads_dir(), false};
}

}  // namespace kiv::dragdrop
