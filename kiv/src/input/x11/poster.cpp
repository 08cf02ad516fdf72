#include "input/x11/poster.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "input/geometry.hpp"
#include "input/x11/devices.hpp"

namespace kiv::input::x11 {
namespace {

constexpr unsigned X_ESCAPE = 9;

// Wire button 0 left, 1 right, 2 other → X buttons 1, 3, 2.
unsigned x_button(std::uint8_t wire) {
    return wire == 0 ? 1 : wire == 1 ? 3 : 2;
}

// Root-window pixels; a peer's point outside the screen (even beyond 16 bits) goes to its edge.
int clamp_to(double value, int size) {
    if (!std::isfinite(value))
        return 0;
    return std::clamp(floor_i32(value), 0, std::max(size - 1, 0));
}

}  // namespace

std::unique_ptr<XTestPoster> XTestPoster::open(std::optional<std::string> display) {
    std::unique_ptr<XTestPoster> poster(new XTestPoster(std::move(display)));
    Display* d = poster->live();
    if (!d || !has_xtest(d))
        return nullptr;
    return poster;
}

Display* XTestPoster::live() {
    Display* d = connection_.get();
    if (d && connection_.generation() != generation_) {
        generation_ = connection_.generation();
        held_keys_.clear();
        caps_ = caps_locked(d);
    }
    return d;
}

void XTestPoster::post(const PostedEvent& event) {
    Display* d = live();
    if (!d)
        return;
    if (caps_ != event.caps) {
        lock_caps(d, event.caps);
        caps_ = event.caps;
    }
    std::visit(
        [&]<class T>(const T& kind) {
            if constexpr (std::is_same_v<T, posted::Pointer>)
                pointer(d, kind);
            else if constexpr (std::is_same_v<T, posted::Button>)
                button(d, kind);
            else if constexpr (std::is_same_v<T, posted::Key>)
                key(d, kind);
            else
                wheel(d, kind);
        },
        event.kind);
    XFlush(d);
}

void XTestPoster::pointer(Display* d, const posted::Pointer& p) {
    int screen = DefaultScreen(d);
    XTestFakeMotionEvent(d, screen, clamp_to(p.x, DisplayWidth(d, screen)),
                         clamp_to(p.y, DisplayHeight(d, screen)), CurrentTime);
}

void XTestPoster::button(Display* d, const posted::Button& b) {
    // No click count: X clients count clicks themselves.
    XTestFakeButtonEvent(d, x_button(b.button), b.down, CurrentTime);
}

void XTestPoster::key(Display* d, const posted::Key& k) {
    unsigned code = k.code + EVDEV_OFFSET;
    if (code > 255)
        return;
    if (k.down && !held_keys_.insert(code).second)
        return;
    if (!k.down)
        held_keys_.erase(code);
    XTestFakeKeyEvent(d, code, k.down, CurrentTime);
}

void XTestPoster::wheel(Display* d, const posted::Wheel& w) {
    clicks(d, w.vertical > 0 ? 4 : 5, w.vertical);
    clicks(d, w.horizontal > 0 ? 7 : 6, w.horizontal);
}

void XTestPoster::clicks(Display* d, unsigned x_button_number, std::int32_t count) {
    std::int64_t wanted = std::abs(std::int64_t(count));
    for (std::int64_t i = 0; i < std::min<std::int64_t>(wanted, posted::MAX_WHEEL_STEPS); ++i) {
        XTestFakeButtonEvent(d, x_button_number, True, CurrentTime);
        XTestFakeButtonEvent(d, x_button_number, False, CurrentTime);
    }
}

bool pointer_grabbed_elsewhere(Display* d) {
    if (!xinput_opcode(d))
        return false;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(d, XIAllMasterDevices, &count);
    bool held = false;
    for (int i = 0; i < count; ++i) {
        if (devices[i].use != XIMasterPointer)
            continue;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XIEventMask mask{devices[i].deviceid, int(sizeof bits), bits};
        Status grabbed = XIGrabDevice(d, devices[i].deviceid, DefaultRootWindow(d), CurrentTime,
                                      None, XIGrabModeAsync, XIGrabModeAsync, False, &mask);
        if (grabbed == AlreadyGrabbed)
            held = true;
        else if (grabbed == GrabSuccess)
            XIUngrabDevice(d, devices[i].deviceid, CurrentTime);
    }
    if (devices)
        XIFreeDeviceInfo(devices);
    XSync(d, False);
    return held;
}

void end_local_drag(const std::optional<std::string>& display) {
    kiv::x11::Connection connection(display);
    Display* d = connection.get();
    if (!d || !has_xtest(d))
        return;
    auto step = [d] {
        XFlush(d);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    };
    step();
    // A drag that already ended (on the parking window) must not get a stray Escape.
    if (!pointer_grabbed_elsewhere(d))
        return;
    XTestFakeKeyEvent(d, X_ESCAPE, True, CurrentTime);
    step();
    XTestFakeKeyEvent(d, X_ESCAPE, False, CurrentTime);
    step();
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    step();
}

}  // namespace kiv::input::x11
