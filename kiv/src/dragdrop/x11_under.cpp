#include "dragdrop/under.hpp"
#include "input/geometry.hpp"
#include "x11/connection.hpp"

// After the project's headers: Xlib defines None and Bool as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ranges>
#include <string>
#include <vector>

namespace kiv::dragdrop {
namespace {

// A stacking list holds every managed window; no desktop comes near this many.
constexpr long MAX_ITEMS = 4096;

struct Atoms {
    Atom wm_state, pid, type, desktop_type, dock_type, stacking, frame_extents, object_path,
        bus_name, title, utf8;
    explicit Atoms(Display* d)
        : wm_state(XInternAtom(d, "WM_STATE", False)),
          pid(XInternAtom(d, "_NET_WM_PID", False)),
          type(XInternAtom(d, "_NET_WM_WINDOW_TYPE", False)),
          desktop_type(XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", False)),
          dock_type(XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False)),
          stacking(XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False)),
          frame_extents(XInternAtom(d, "_GTK_FRAME_EXTENTS", False)),
          object_path(XInternAtom(d, "_GTK_WINDOW_OBJECT_PATH", False)),
          bus_name(XInternAtom(d, "_GTK_UNIQUE_BUS_NAME", False)),
          title(XInternAtom(d, "_NET_WM_NAME", False)),
          utf8(XInternAtom(d, "UTF8_STRING", False)) {}
};

// The 32-bit items of a window property (as Xlib hands them, one long each); nothing when the
// window lacks it.
std::optional<std::vector<long>> property_items(Display* d, Window w, Atom property, Atom type) {
    Atom got_type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::vector<long>> items;
    if (XGetWindowProperty(d, w, property, 0, MAX_ITEMS, False, type, &got_type, &format, &count,
                           &after, &data) == Success &&
        data && format == 32) {
        const long* values = reinterpret_cast<const long*>(data);
        items.emplace(values, values + count);
    }
    if (data)
        XFree(data);
    return items;
}

std::vector<long> items_of(Display* d, Window w, Atom property, Atom type) {
    return property_items(d, w, property, type).value_or(std::vector<long>{});
}

std::optional<std::string> text_property(Display* d, Window w, Atom property, Atom type) {
    Atom got_type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> text;
    if (XGetWindowProperty(d, w, property, 0, MAX_ITEMS, False, type, &got_type, &format, &count,
                           &after, &data) == Success &&
        data && format == 8)
        text.emplace(reinterpret_cast<const char*>(data), count);
    if (data)
        XFree(data);
    return text;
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

std::vector<Window> children_of(Display* d, Window w) {
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    std::vector<Window> found;
    if (XQueryTree(d, w, &root, &parent, &children, &count) && children)
        found.assign(children, children + count);
    if (children)
        XFree(children);
    return found;
}

// The client window of a top-level window: itself when it has WM_STATE, else the first
// descendant that has it (a window manager's frame holds its client inside).
Window client_of(Display* d, Window top, Atom wm_state, int depth = 0) {
    if (has_property(d, top, wm_state) || depth > 3)
        return top;
    for (Window child : children_of(d, top)) {
        Window inner = client_of(d, child, wm_state, depth + 1);
        if (has_property(d, inner, wm_state))
            return inner;
    }
    return top;
}

// The child of the root that holds `w` (its frame, when a window manager gave it one).
Window top_level_of(Display* d, Window w) {
    for (int depth = 0; depth < 8; ++depth) {
        Window root = None, parent = None, *children = nullptr;
        unsigned count = 0;
        bool asked = XQueryTree(d, w, &root, &parent, &children, &count);
        if (children)
            XFree(children);
        if (!asked || parent == root || parent == None)
            return w;
        w = parent;
    }
    return w;
}

struct Stacked {
    Window top, client;
};

// Every top-level window, front first: the window manager's stacking order when it keeps one,
// else the root's children (which come bottom first).
std::vector<Stacked> front_to_back(Display* d, const Atoms& atoms) {
    Window root = DefaultRootWindow(d);
    std::vector<Stacked> stack;
    if (auto clients = property_items(d, root, atoms.stacking, XA_WINDOW)) {
        for (long client : std::views::reverse(*clients))
            stack.push_back({top_level_of(d, Window(client)), Window(client)});
        return stack;
    }
    for (Window top : std::views::reverse(children_of(d, root)))
        stack.push_back({top, client_of(d, top, atoms.wm_state)});
    return stack;
}

struct Box {
    std::int64_t left, top, right, bottom;
    bool contains(std::int32_t x, std::int32_t y) const {
        return left <= x && x < right && top <= y && y < bottom;
    }
};

// The part of the screen a window shows: its frame, or for a window that draws its own frame,
// the window without the shadow around it.
std::optional<Box> shown_box(Display* d, const Stacked& w, const Atoms& atoms) {
    auto extents = items_of(d, w.client, atoms.frame_extents, XA_CARDINAL);
    Window shown = extents.size() == 4 ? w.client : w.top;
    XWindowAttributes a{};
    Window child = None;
    int x = 0, y = 0;
    if (!XGetWindowAttributes(d, shown, &a) ||
        !XTranslateCoordinates(d, shown, DefaultRootWindow(d), -a.border_width, -a.border_width, &x,
                               &y, &child))
        return std::nullopt;
    Box box{x, y, x + std::int64_t(a.width) + 2 * a.border_width,
            y + std::int64_t(a.height) + 2 * a.border_width};
    if (extents.size() == 4) {  // left, right, top, bottom
        box.left += extents[0];
        box.right -= extents[1];
        box.top += extents[2];
        box.bottom -= extents[3];
    }
    return box;
}

bool is_shown(Display* d, Window top) {
    XWindowAttributes a{};
    return XGetWindowAttributes(d, top, &a) && a.map_state == IsViewable && !a.override_redirect;
}

Under desktop() {
    Under under;
    under.kind = Under::Kind::Desktop;
    return under;
}

Under window_under(Display* d, const Stacked& w, const Atoms& atoms) {
    auto text = [&](Atom property) { return text_property(d, w.client, property, atoms.utf8); };
    return Under{Under::Kind::Window, text(atoms.object_path).value_or(""),
                 text(atoms.bus_name).value_or(""), text(atoms.title)};
}

Under read_under(Display* d, std::int32_t x, std::int32_t y) {
    const Atoms atoms(d);
    for (const auto& w : front_to_back(d, atoms)) {
        if (!is_shown(d, w.top))
            continue;
        auto box = shown_box(d, w, atoms);
        if (!box || !box->contains(x, y))
            continue;
        auto pid = items_of(d, w.client, atoms.pid, XA_CARDINAL);
        if (!pid.empty() && pid_t(pid.front()) == ::getpid())
            continue;
        auto types = items_of(d, w.client, atoms.type, XA_ATOM);
        auto is = [&](Atom type) { return std::ranges::find(types, long(type)) != types.end(); };
        if (is(atoms.dock_type))
            continue;
        if (is(atoms.desktop_type))
            return desktop();
        return window_under(d, w, atoms);
    }
    return desktop();
}

}  // namespace

Under x11_under_point(double x, double y) {
    kiv::x11::install_handlers();
    Display* d = kiv::x11::open_display();
    if (!d)
        return {};
    Under under = read_under(d, input::floor_i32(x), input::floor_i32(y));
    bool lost = kiv::x11::is_dead(d);
    kiv::x11::close_display(d);
    return lost ? Under{} : under;
}

}  // namespace kiv::dragdrop
