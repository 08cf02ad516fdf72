#include "support/desk_window.hpp"

#include <cstdlib>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "support/support.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace kiv::test {
namespace {

std::optional<pid_t> process_of(Display* display, Window window) {
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &left, &data) != Success ||
        data == nullptr)
        return std::nullopt;
    std::optional<pid_t> pid;
    if (format == 32 && count == 1)
        pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
    return pid;
}

// Under a server grab, so no window goes between the listing and the reads.
Window find_window_of(Display* display, pid_t pid) {
    XGrabServer(display);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        XUngrabServer(display);
        return 0;
    }
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) &&
            attributes.map_state == IsViewable && process_of(display, children[i]) == pid)
            found = children[i];
    }
    if (children)
        XFree(children);
    XUngrabServer(display);
    XSync(display, False);
    return found;
}

}  // namespace

unsigned long window_of_process(Display* display, pid_t pid, std::chrono::milliseconds timeout) {
    for (auto until = std::chrono::steady_clock::now() + timeout;
         std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(50)))
        if (const Window found = find_window_of(display, pid))
            return found;
    return 0;
}

void focus(Display* display, unsigned long window) {
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void press_keys(Display* display, std::initializer_list<unsigned long> keysyms) {
    const auto key = [display](unsigned long keysym, bool down) {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, keysym), down, CurrentTime);
        XSync(display, False);
    };
    for (auto keysym : keysyms)
        key(keysym, true);
    for (auto keysym = std::rbegin(keysyms); keysym != std::rend(keysyms); ++keysym)
        key(*keysym, false);
}

void click_at(Display* display, int x, int y) {
    XTestFakeMotionEvent(display, 0, x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
}

bool close_with_shortcut(Display* display, unsigned long window,
                         const std::function<bool()>& closed) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        focus(display, window);
        press_keys(display, {XK_Super_L, XK_Alt_L, XK_w});
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
             std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(std::chrono::milliseconds(20)))
            if (closed())
                return true;
    }
    return closed();
}

std::vector<png::Picture> snapshots(const std::filesystem::path& file, std::size_t count,
                                    std::chrono::milliseconds time) {
    std::vector<png::Picture> kept;
    std::string last;
    for (auto until = std::chrono::steady_clock::now() + time;
         kept.size() < count && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
        auto bytes = read_file(file);
        if (bytes.empty() || bytes == last)
            continue;
        last = std::move(bytes);
        auto decoded = png::decode(
            std::span(reinterpret_cast<const std::uint8_t*>(last.data()), last.size()), 1u << 26);
        if (decoded)
            kept.push_back(std::move(*decoded));
    }
    return kept;
}

bool shows(const png::Picture& picture, double fx, double fy, std::uint32_t colour) {
    const auto x = static_cast<std::size_t>(fx * static_cast<double>(picture.width));
    const auto y = static_cast<std::size_t>(fy * static_cast<double>(picture.height));
    const auto* rgba = &picture.rgba[(y * picture.width + x) * 4];
    for (int channel = 0; channel < 3; ++channel) {
        const int want = static_cast<int>((colour >> (16 - 8 * channel)) & 0xff);
        if (std::abs(rgba[channel] - want) > 48)
            return false;
    }
    return true;
}

}  // namespace kiv::test
