#include "input/x11/tap.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "input/keymap.hpp"
#include "say.hpp"
#include "x11/xi_mask.hpp"

namespace kiv::input::x11 {
namespace {

constexpr unsigned X_ESCAPE = 9;
constexpr std::uint8_t HID_ESCAPE = 0x29;
// Side of the parking window, in pixels.
constexpr int PARK_SIZE = 16;
constexpr long XDND_VERSION = 5;

// X key codes of each modifier's left and right keys (evdev codes + 8).
constexpr std::array<unsigned, 2> CONTROL_KEYS{37, 105};
constexpr std::array<unsigned, 2> SHIFT_KEYS{50, 62};
constexpr std::array<unsigned, 2> ALT_KEYS{64, 108};
constexpr std::array<unsigned, 2> SUPER_KEYS{133, 134};

bool any_down(const std::set<unsigned>& down, const std::array<unsigned, 2>& keys) {
    return down.contains(keys[0]) || down.contains(keys[1]);
}

bool is_one_of(unsigned code, const std::array<unsigned, 2>& keys) {
    return code == keys[0] || code == keys[1];
}

// The x and y valuators of a raw event, as the server applied them.
struct Axes {
    std::optional<double> x, y;
};
Axes axes_of(const XIRawEvent& raw) {
    Axes axes;
    int value = 0;
    for (int bit = 0; bit < raw.valuators.mask_len * 8; ++bit) {
        if (!XIMaskIsSet(raw.valuators.mask, bit))
            continue;
        if (bit == 0)
            axes.x = raw.valuators.values[value];
        else if (bit == 1)
            axes.y = raw.valuators.values[value];
        ++value;
    }
    return axes;
}

void select_events(Display* d) {
    Window root = DefaultRootWindow(d);
    unsigned char raw_bits[XIMaskLen(XI_LASTEVENT)] = {};
    for (int type :
         {XI_RawMotion, XI_RawButtonPress, XI_RawButtonRelease, XI_RawKeyPress, XI_RawKeyRelease})
        kiv::x11::set_mask_bit(raw_bits, type);
    unsigned char hierarchy_bits[XIMaskLen(XI_LASTEVENT)] = {};
    kiv::x11::set_mask_bit(hierarchy_bits, XI_HierarchyChanged);
    XIEventMask masks[2] = {{XIAllMasterDevices, int(sizeof raw_bits), raw_bits},
                            {XIAllDevices, int(sizeof hierarchy_bits), hierarchy_bits}};
    XISelectEvents(d, root, masks, 2);
}

// The grabbing client gets raw events of the grabbed device through its grab only.
bool grab(Display* d, int device, std::initializer_list<int> raw_types) {
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    for (int type : raw_types)
        kiv::x11::set_mask_bit(bits, type);
    XIEventMask mask{device, int(sizeof bits), bits};
    return XIGrabDevice(d, device, DefaultRootWindow(d), CurrentTime, None, XIGrabModeAsync,
                        XIGrabModeAsync, False, &mask) == GrabSuccess;
}

}  // namespace

TapLoop::TapLoop(std::optional<std::string> display, Platform::TapCallback callback)
    : callback_(std::move(callback)), connection_(std::move(display)) {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        wake_[0] = wake_[1] = -1;
}

TapLoop::~TapLoop() {
    for (int fd : wake_)
        if (fd >= 0)
            ::close(fd);
}

// Every use of Xlib here is in an XlibWork stretch: this thread lives on while the process exits.
void TapLoop::run() {
    thread_ = std::this_thread::get_id();
    for (;;) {
        if (auto opcode = connect()) {
            serve(display_, *opcode);
            lost();
        }
        disconnect();
        wait_wake(RECONNECT_EVERY);
    }
}

std::optional<int> TapLoop::connect() {
    kiv::x11::XlibWork work;
    Display* d = connection_.get();
    auto opcode = d ? xinput_opcode(d) : std::nullopt;
    if (d && opcode && setup(d))
        return opcode;
    return std::nullopt;
}

void TapLoop::disconnect() {
    kiv::x11::XlibWork work;
    connection_.drop();
    display_ = nullptr;
}

bool TapLoop::setup(Display* d) {
    select_events(d);
    devices_ = Devices::query(d);
    absolute_at_.clear();
    keys_down_.clear();
    seeded_ = xkb_modifiers(d);
    int pointer = 0;
    XIGetClientPointer(d, None, &pointer);
    master_ = pointer;
    park_ = None;
    XSync(d, False);
    display_ = d;
    return !kiv::x11::is_dead(d);
}

void TapLoop::serve(Display* d, int opcode) {
    int x_fd = ConnectionNumber(d);
    while (handle_pending(d, opcode)) {
        pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        ::poll(fds, 2, -1);
        char drain[64];
        while (::read(wake_[0], drain, sizeof drain) > 0) {
        }
    }
}

// Ends with the queue empty and every request sent, as the last XPending left them. No XFlush
// after it: XFlush also reads what arrived meanwhile into the queue, where the poll of the socket
// that follows would not see it, and those events would wait for the next wake.
bool TapLoop::handle_pending(Display* d, int opcode) {
    kiv::x11::XlibWork work;
    run_requests(d);
    while (!kiv::x11::is_dead(d) && XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        on_event(d, opcode, event);
    }
    return !kiv::x11::is_dead(d);
}

void TapLoop::on_event(Display* d, int opcode, XEvent& event) {
    if (event.type == ClientMessage)
        return on_client_message(d, event);
    XGenericEventCookie* cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != opcode || !XGetEventData(d, cookie))
        return;
    if (cookie->evtype == XI_HierarchyChanged)
        devices_ = Devices::query(d);
    else
        on_raw(d, cookie->evtype, cookie->data);
    XFreeEventData(d, cookie);
}

void TapLoop::on_raw(Display* d, int type, const void* data) {
    const auto& raw = *static_cast<const XIRawEvent*>(data);
    master_ = raw.deviceid;
    marked_ = devices_.core_xtest.contains(raw.sourceid);
    switch (type) {
        case XI_RawMotion:
            on_motion(d, raw.deviceid, raw.sourceid, data);
            break;
        case XI_RawButtonPress:
        case XI_RawButtonRelease:
            on_button(type, unsigned(raw.detail));
            break;
        case XI_RawKeyPress:
        case XI_RawKeyRelease:
            on_key(type, unsigned(raw.detail));
            break;
        default:
            break;
    }
}

void TapLoop::on_motion(Display* d, int master, int source, const void* data) {
    auto axes = axes_of(*static_cast<const XIRawEvent*>(data));
    if (!axes.x && !axes.y)
        return;  // scroll valuators only
    double dx = axes.x.value_or(0), dy = axes.y.value_or(0);
    if (devices_.absolute.contains(source)) {
        auto [seen, fresh] = absolute_at_.try_emplace(source, dx, dy);
        auto [last_x, last_y] = seen->second;
        seen->second = {axes.x.value_or(last_x), axes.y.value_or(last_y)};
        dx = fresh ? 0 : seen->second.first - last_x;
        dy = fresh ? 0 : seen->second.second - last_y;
    }
    if (detached_ && detached_->released)
        take_grab_after_drag(d);
    if (detached_) {
        // Kept where it crossed; the raw deltas still measure the motion.
        XIWarpPointer(d, detached_->pointer, None, DefaultRootWindow(d), 0, 0, 0, 0, detached_->x,
                      detached_->y);
    } else {
        Window root, child;
        double x = 0, y = 0, wx = 0, wy = 0;
        XIButtonState buttons{};
        XIModifierState mods{};
        XIGroupState group{};
        if (XIQueryPointer(d, master, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy,
                           &buttons, &mods, &group)) {
            pointer_x_ = int(x);
            pointer_y_ = int(y);
        }
        XFree(buttons.mask);
    }
    hand(tap::Motion{double(pointer_x_), double(pointer_y_), std::int32_t(std::lround(dx)),
                     std::int32_t(std::lround(dy))});
}

void TapLoop::on_button(int type, unsigned button) {
    bool down = type == XI_RawButtonPress;
    if (button >= 4 && button <= 7) {
        // One step per wheel click; smooth-scroll devices send these as well, so their scroll
        // valuators are not read again.
        if (!down)
            return;
        double step =
            button == 4 || button == 7 ? tap::POINTS_PER_WHEEL_STEP : -tap::POINTS_PER_WHEEL_STEP;
        tap::Scroll scroll;
        (button <= 5 ? scroll.dy : scroll.dx) = step;
        hand(scroll);
        return;
    }
    if (button == 1 && !down && detached_ && detached_->parked)
        detached_->released = true;
    tap::Button seen{tap::Which::Other, 0, down};
    if (button == 1)
        seen.which = tap::Which::Left;
    else if (button == 3)
        seen = {tap::Which::Right, 1, down};
    else if (button == 2)
        seen.number = 2;
    else if (button == 8 || button == 9)
        seen.number = button - 5;
    else
        return;
    hand(seen);
}

void TapLoop::on_key(int type, unsigned keycode) {
    bool down = type == XI_RawKeyPress;
    if (!marked_) {
        if (down) {
            keys_down_.insert(keycode);
        } else {
            keys_down_.erase(keycode);
            if (is_one_of(keycode, CONTROL_KEYS))
                seeded_.control = false;
            if (is_one_of(keycode, SHIFT_KEYS))
                seeded_.shift = false;
            if (is_one_of(keycode, ALT_KEYS))
                seeded_.alt = false;
            if (is_one_of(keycode, SUPER_KEYS))
                seeded_.super = false;
        }
    }
    if (keycode < EVDEV_OFFSET)
        return;
    auto code = std::uint16_t(keycode - EVDEV_OFFSET);
    hand(tap::Key{code, keymap::evdev_to_hid(code), down});
}

Modifiers TapLoop::held() const {
    return Modifiers{.control = seeded_.control || any_down(keys_down_, CONTROL_KEYS),
                     .shift = seeded_.shift || any_down(keys_down_, SHIFT_KEYS),
                     .alt = seeded_.alt || any_down(keys_down_, ALT_KEYS),
                     .super = seeded_.super || any_down(keys_down_, SUPER_KEYS)};
}

void TapLoop::hand(TapKind kind) {
    callback_(TapEvent{std::move(kind), held(), marked_});
}

// Control ends as if the user asked for it (Control+Alt+Escape): the peer gets a Leave and
// releases what it holds, and the capture stays armed for the next connection.
void TapLoop::lost() {
    display_ = nullptr;
    if (!detached_)
        return;
    detached_.reset();
    marked_ = false;
    callback_(TapEvent{tap::Key{std::uint16_t(X_ESCAPE - EVDEV_OFFSET), HID_ESCAPE, true},
                       Modifiers{.control = true, .alt = true}, false});
}

bool TapLoop::detach() {
    Display* d = display_;
    if (!d || !on_tap_thread() || detached_)
        return d && detached_.has_value();
    auto keyboard = devices_.paired.find(master_);
    if (keyboard == devices_.paired.end())
        return false;
    if (!grab(d, master_, {XI_RawMotion, XI_RawButtonPress, XI_RawButtonRelease}))
        return false;
    if (!grab(d, keyboard->second, {XI_RawKeyPress, XI_RawKeyRelease})) {
        XIUngrabDevice(d, master_, CurrentTime);
        XFlush(d);
        return false;
    }
    detached_ = Detached{master_, keyboard->second, pointer_x_, pointer_y_};
    return true;
}

bool TapLoop::detach_for_drag() {
    Display* d = display_;
    if (!d || !on_tap_thread() || detached_)
        return d && detached_.has_value();
    Window park = parking_window(d);
    int screen = DefaultScreen(d);
    int x =
        std::clamp(pointer_x_ - PARK_SIZE / 2, 0, std::max(DisplayWidth(d, screen) - PARK_SIZE, 0));
    int y = std::clamp(pointer_y_ - PARK_SIZE / 2, 0,
                       std::max(DisplayHeight(d, screen) - PARK_SIZE, 0));
    XMoveWindow(d, park, x, y);
    XMapRaised(d, park);
    int parked_x = std::clamp(pointer_x_, x, x + PARK_SIZE - 1);
    int parked_y = std::clamp(pointer_y_, y, y + PARK_SIZE - 1);
    XIWarpPointer(d, master_, None, DefaultRootWindow(d), 0, 0, 0, 0, parked_x, parked_y);
    XFlush(d);
    detached_ = Detached{master_, 0, parked_x, parked_y, true, false};
    return true;
}

// A small window that takes part in XDND and refuses every drop: the drag source sees it under
// the pointer while the drag is on the peer's screen, so a release there drops nothing here.
unsigned long TapLoop::parking_window(Display* d) {
    if (park_ != None)
        return park_;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    park_ = XCreateWindow(d, DefaultRootWindow(d), 0, 0, PARK_SIZE, PARK_SIZE, 0, CopyFromParent,
                          InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    long version = XDND_VERSION;
    XChangeProperty(d, park_, XInternAtom(d, "XdndAware", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&version), 1);
    return park_;
}

void TapLoop::on_client_message(Display* d, const XEvent& event) {
    const XClientMessageEvent& message = event.xclient;
    if (park_ == None || message.window != park_ || message.format != 32)
        return;
    const bool position = message.message_type == XInternAtom(d, "XdndPosition", False);
    const bool drop = message.message_type == XInternAtom(d, "XdndDrop", False);
    if (!position && !drop)
        return;
    XEvent answer{};
    answer.xclient.type = ClientMessage;
    answer.xclient.display = d;
    answer.xclient.window = Window(message.data.l[0]);
    answer.xclient.format = 32;
    answer.xclient.message_type = XInternAtom(d, position ? "XdndStatus" : "XdndFinished", False);
    answer.xclient.data.l[0] = long(park_);
    // Not accepted (and, for a position, keep telling us where the pointer is).
    answer.xclient.data.l[1] = position ? 2 : 0;
    XSendEvent(d, answer.xclient.window, False, NoEventMask, &answer);
    XFlush(d);
}

// The drag that parked the pointer ended: from now on the grab keeps local windows from the
// input, as for any crossing.
void TapLoop::take_grab_after_drag(Display* d) {
    auto keyboard = devices_.paired.find(detached_->pointer);
    if (keyboard == devices_.paired.end() ||
        !grab(d, detached_->pointer, {XI_RawMotion, XI_RawButtonPress, XI_RawButtonRelease}))
        return;
    if (!grab(d, keyboard->second, {XI_RawKeyPress, XI_RawKeyRelease})) {
        XIUngrabDevice(d, detached_->pointer, CurrentTime);
        return;
    }
    detached_->keyboard = keyboard->second;
    detached_->parked = detached_->released = false;
    XUnmapWindow(d, park_);
}

void TapLoop::attach() {
    ask(Attach{});
}

void TapLoop::warp(std::int32_t x, std::int32_t y) {
    ask(Warp{x, y});
}

void TapLoop::ask(Request request) {
    {
        std::lock_guard guard(requests_lock_);
        requests_.push_back(request);
    }
    if (on_tap_thread()) {
        if (display_)
            run_requests(display_);
        else
            run_requests(nullptr);
        return;
    }
    char one = 1;
    (void)::write(wake_[1], &one, 1);
}

void TapLoop::run_requests(Display* d) {
    std::vector<Request> now;
    {
        std::lock_guard guard(requests_lock_);
        now.swap(requests_);
    }
    for (const auto& request : now) {
        if (std::holds_alternative<Attach>(request)) {
            ungrab(d);
        } else if (d) {
            const auto& to = std::get<Warp>(request);
            XIWarpPointer(d, master_, None, DefaultRootWindow(d), 0, 0, 0, 0, to.x, to.y);
        }
    }
    if (d)
        XFlush(d);
}

void TapLoop::ungrab(Display* d) {
    if (d && detached_ && detached_->parked) {
        XUnmapWindow(d, park_);
    } else if (d && detached_) {
        XIUngrabDevice(d, detached_->pointer, CurrentTime);
        XIUngrabDevice(d, detached_->keyboard, CurrentTime);
    }
    detached_.reset();
}

void TapLoop::wait_wake(std::chrono::milliseconds timeout) {
    run_requests(nullptr);
    pollfd wake{wake_[0], POLLIN, 0};
    auto end = std::chrono::steady_clock::now() + timeout;
    for (auto left = timeout; left > std::chrono::milliseconds(0);
         left = std::chrono::duration_cast<std::chrono::milliseconds>(
             end - std::chrono::steady_clock::now())) {
        if (::poll(&wake, 1, int(left.count())) > 0) {
            char drain[64];
            while (::read(wake_[0], drain, sizeof drain) > 0) {
            }
            run_requests(nullptr);
        }
    }
}

}  // namespace kiv::input::x11
