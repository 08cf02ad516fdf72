#include "support/xvfb.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "x11/xi_mask.hpp"

namespace kiv::test {
namespace {

using namespace std::chrono_literals;

std::runtime_error failure(const std::string& what) {
    return std::runtime_error("xvfb: " + what);
}

// Reads the display number Xvfb writes to the pipe when it is ready.
std::string read_display_number(int fd, std::chrono::milliseconds timeout) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0ms || ::poll(&p, 1, int(left.count())) <= 0)
            throw failure("o servidor não respondeu");
        char buf[32];
        auto n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            throw failure("o servidor terminou ao iniciar");
        got.append(buf, std::size_t(n));
    }
    return got.substr(0, got.find('\n'));
}

}  // namespace

bool have_xvfb() {
    return ::access("/usr/bin/Xvfb", X_OK) == 0;
}

void DisplayCloser::operator()(Display* display) const {
    if (display)
        XCloseDisplay(display);
}

Xvfb::Xvfb(int width, int height, std::vector<std::string> extra)
    : width_(width), height_(height), extra_(std::move(extra)) {
    start(std::nullopt);
}

Xvfb::~Xvfb() {
    stop_server();
    release_display();
}

void Xvfb::start(std::optional<std::string> display) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        throw failure("pipe");
    std::string screen = fmt::format("{}x{}x24", width_, height_);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(pipe[1], 3);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<const char*> args{"Xvfb"};
        if (display)
            args.push_back(display->c_str());
        for (const char* a : {"-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0"})
            args.push_back(a);
        args.push_back(screen.c_str());
        for (const auto& a : extra_)
            args.push_back(a.c_str());
        args.push_back(nullptr);
        ::execvp(args[0], const_cast<char* const*>(args.data()));
        ::_exit(127);
    }
    ::close(pipe[1]);
    try {
        display_ = ":" + read_display_number(pipe[0], 20s);
    } catch (...) {
        ::close(pipe[0]);
        stop_server();
        throw;
    }
    ::close(pipe[0]);
}

void Xvfb::stop_server() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void Xvfb::kill() {
    stop_server();
    hold_display();
}

void Xvfb::hold_display() {
    if (held_ >= 0)
        return;
    held_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Abstract name: a NUL, then the path servers and clients use.
    const std::string name = "/tmp/.X11-unix/X" + display_.substr(1);
    std::copy(name.begin(), name.end(), address.sun_path + 1);
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (held_ < 0 || ::bind(held_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        release_display();
        throw failure("não consegui segurar a tela " + display_);
    }
}

void Xvfb::release_display() {
    if (held_ >= 0)
        ::close(held_);
    held_ = -1;
}

void Xvfb::restart() {
    kill();
    release_display();
    // The old server's socket and lock may linger for a moment; retry until the new one starts.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        try {
            start(display_);
            return;
        } catch (const std::runtime_error&) {
            if (std::chrono::steady_clock::now() > deadline)
                throw;
            std::this_thread::sleep_for(100ms);
        }
    }
}

XDisplay Xvfb::connect() const {
    XDisplay display(XOpenDisplay(display_.c_str()));
    if (!display)
        throw failure("sem conexão com " + display_);
    return display;
}

void Xvfb::set_monitors(const std::vector<input::Rect>& monitors,
                        std::optional<std::size_t> primary, std::size_t with_output) const {
    auto display = connect();
    Display* d = display.get();
    Window root = DefaultRootWindow(d);
    int count = 0;
    XRRMonitorInfo* old = XRRGetMonitors(d, root, False, &count);
    for (int i = 0; i < count; ++i)
        if (!old[i].automatic)
            XRRDeleteMonitor(d, root, old[i].name);
    if (old)
        XRRFreeMonitors(old);
    XRRScreenResources* resources = XRRGetScreenResources(d, root);
    if (!resources || resources->noutput < 1)
        throw failure("o servidor não tem saída RandR");
    RROutput output = resources->outputs[0];
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const auto& r = monitors[i];
        XRRMonitorInfo info{};
        info.name = XInternAtom(d, fmt::format("kiv-test-{}", i).c_str(), False);
        info.primary = primary == i;
        info.x = r.x;
        info.y = r.y;
        info.width = r.w;
        info.height = r.h;
        info.mwidth = r.w / 4;
        info.mheight = r.h / 4;
        info.noutput = i == with_output ? 1 : 0;
        info.outputs = i == with_output ? &output : nullptr;
        XRRSetMonitor(d, root, &info);
    }
    XRRFreeScreenResources(resources);
    XSync(d, False);
}

std::optional<int> device_id(Display* display, const std::string& name) {
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    std::optional<int> found;
    if (!devices)
        return found;
    for (int i = 0; i < count; ++i)
        if (name == devices[i].name)
            found = devices[i].deviceid;
    XIFreeDeviceInfo(devices);
    return found;
}

struct SimulatedUser::Devices {
    Display* display;
    XDevice* pointer = nullptr;
    XDevice* keyboard = nullptr;
    ~Devices() {
        if (pointer)
            XCloseDevice(display, pointer);
        if (keyboard)
            XCloseDevice(display, keyboard);
    }
};

SimulatedUser::SimulatedUser(const Xvfb& server, const std::string& name)
    : display_(server.connect()) {
    Display* d = display_.get();
    XIAddMasterInfo add{};
    add.type = XIAddMaster;
    add.name = const_cast<char*>(name.c_str());
    add.send_core = True;
    add.enable = True;
    XIChangeHierarchy(d, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
    XSync(d, False);
    auto master = device_id(d, name + " pointer");
    auto master_keys = device_id(d, name + " keyboard");
    auto slave = device_id(d, name + " XTEST pointer");
    auto slave_keys = device_id(d, name + " XTEST keyboard");
    if (!master || !master_keys || !slave || !slave_keys)
        throw failure("o dispositivo mestre simulado não foi criado");
    pointer_ = *master;
    keyboard_ = *master_keys;
    devices_ = std::make_unique<Devices>(Devices{d});
    devices_->pointer = XOpenDevice(d, XID(*slave));
    devices_->keyboard = XOpenDevice(d, XID(*slave_keys));
    if (!devices_->pointer || !devices_->keyboard)
        throw failure("os dispositivos XTEST simulados não abrem");
    // No acceleration, so a move of n pixels moves the pointer by n pixels.
    Atom profile = XInternAtom(d, "Device Accel Profile", True);
    if (profile != None) {
        std::int32_t none = -1;
        XIChangeProperty(d, *slave, profile, XA_INTEGER, 32, PropModeReplace,
                         reinterpret_cast<unsigned char*>(&none), 1);
    }
    XSync(d, False);
}

SimulatedUser::~SimulatedUser() {
    if (!display_)
        return;
    devices_.reset();
    XIRemoveMasterInfo remove{};
    remove.type = XIRemoveMaster;
    remove.deviceid = pointer_;
    remove.return_mode = XIFloating;
    XIChangeHierarchy(display_.get(), reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
    XSync(display_.get(), False);
}

void SimulatedUser::move_by(int dx, int dy) {
    int axes[2] = {dx, dy};
    XTestFakeDeviceMotionEvent(display_.get(), devices_->pointer, True, 0, axes, 2, CurrentTime);
    XSync(display_.get(), False);
}

void SimulatedUser::place(int x, int y) {
    Display* d = display_.get();
    XIWarpPointer(d, pointer_, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
    XSync(d, False);
}

void SimulatedUser::button(unsigned x_button, bool down) {
    XTestFakeDeviceButtonEvent(display_.get(), devices_->pointer, x_button, down, nullptr, 0,
                               CurrentTime);
    XSync(display_.get(), False);
}

void SimulatedUser::key(unsigned x_keycode, bool down) {
    XTestFakeDeviceKeyEvent(display_.get(), devices_->keyboard, x_keycode, down, nullptr, 0,
                            CurrentTime);
    XSync(display_.get(), False);
}

std::pair<int, int> SimulatedUser::position() const {
    Display* d = display_.get();
    Window root_return, child;
    double rx = 0, ry = 0, wx = 0, wy = 0;
    XIButtonState buttons{};
    XIModifierState mods{};
    XIGroupState group{};
    XIQueryPointer(d, pointer_, DefaultRootWindow(d), &root_return, &child, &rx, &ry, &wx, &wy,
                   &buttons, &mods, &group);
    XFree(buttons.mask);
    return {int(rx), int(ry)};
}

RawListener::RawListener(const Xvfb& server) : display_(server.connect()) {
    Display* d = display_.get();
    int event = 0, error = 0;
    if (!XQueryExtension(d, "XInputExtension", &opcode_, &event, &error))
        throw failure("sem XInputExtension");
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    for (int type :
         {XI_RawMotion, XI_RawButtonPress, XI_RawButtonRelease, XI_RawKeyPress, XI_RawKeyRelease})
        kiv::x11::set_mask_bit(bits, type);
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
    XSync(d, False);
}

std::optional<RawSeen> RawListener::next(std::chrono::milliseconds timeout) {
    Display* d = display_.get();
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        while (XPending(d)) {
            XEvent event;
            XNextEvent(d, &event);
            XGenericEventCookie* cookie = &event.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != opcode_ ||
                !XGetEventData(d, cookie))
                continue;
            auto* raw = static_cast<XIRawEvent*>(cookie->data);
            RawSeen seen{cookie->evtype, raw->deviceid, raw->sourceid, unsigned(raw->detail)};
            XFreeEventData(d, cookie);
            return seen;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms)
            return std::nullopt;
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        ::poll(&p, 1, int(left.count()));
    }
}

std::vector<RawSeen> RawListener::drain(std::chrono::milliseconds quiet) {
    std::vector<RawSeen> all;
    while (auto seen = next(quiet))
        all.push_back(*seen);
    return all;
}

CoreState core_state(Display* display) {
    CoreState state;
    Window root_return, child;
    int wx = 0, wy = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root_return, &child, &state.x, &state.y,
                  &wx, &wy, &state.buttons);
    state.buttons &= Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask;
    char keys[32] = {};
    XQueryKeymap(display, keys);
    for (unsigned code = 0; code < 256; ++code)
        if (keys[code / 8] & (1 << (code % 8)))
            state.keys.push_back(code);
    return state;
}

}  // namespace kiv::test
