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
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "support/tied_fork.hpp"
#include "x11/xi_mask.hpp"

namespace kiv::test {
namespace {

using namespace std::chrono_literals;

// Display numbers are claimed at random from a range far above the ones desktops and
// `-displayfd` use.
constexpr int FIRST_DISPLAY = 1000, DISPLAY_COUNT = 30000;
constexpr int CLAIM_TRIES = 50;

std::runtime_error failure(const std::string& what) {
    return std::runtime_error("xvfb: " + what);
}

// Xvfb creates it exclusively and writes its process id into it; it is on the file system, so
// it is seen from every network namespace, unlike the server's abstract socket.
std::string lock_path(int number) {
    return fmt::format("/tmp/.X{}-lock", number);
}

// Where clients in another network namespace reach the server.
std::string socket_path(int number) {
    return fmt::format("/tmp/.X11-unix/X{}", number);
}

int random_display() {
    thread_local std::mt19937 random{std::random_device{}()};
    return FIRST_DISPLAY + std::uniform_int_distribution<int>(0, DISPLAY_COUNT - 1)(random);
}

std::optional<pid_t> lock_owner(int number) {
    std::ifstream in(lock_path(number));
    long pid = 0;
    if (!(in >> pid))
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

// A lock whose process is gone (a server that crashed) is taken over by the next server.
bool held_by_live_process(int number) {
    const auto owner = lock_owner(number);
    return owner && (::kill(*owner, 0) == 0 || errno == EPERM);
}

bool socket_answers(int number) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket_path(number);
    std::copy(path.begin(), path.end(), address.sun_path);
    const bool answers =
        fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return answers;
}

// The test's own connections. An X error on one of them (a window that went between a lookup
// and a request about it) is written to the log instead of ending the process, as Xlib's
// default handler would; errors on other connections (the product's) go where they went before.
std::mutex own_lock;
std::set<Display*> own_connections;
std::atomic<XErrorHandler> handled_before{nullptr};
XErrorHandler xlib_default = nullptr;

bool is_own(Display* display) {
    std::lock_guard guard(own_lock);
    return own_connections.contains(display);
}

int on_x_error(Display* display, XErrorEvent* error) {
    if (is_own(display)) {
        char text[256] = {};
        XGetErrorText(display, error->error_code, text, sizeof text);
        fmt::print(stderr, "xvfb: erro X na conexão do teste, ignorado: {} (pedido {})\n", text,
                   error->request_code);
        return 0;
    }
    // A handler installed after this one may call it back as the one it replaced.
    thread_local bool inside = false;
    const XErrorHandler before = handled_before.load();
    if (inside || before == nullptr)
        return xlib_default(display, error);
    inside = true;
    const int result = before(display, error);
    inside = false;
    return result;
}

// A test that kills its server may still hold a connection of its own: its loss is written to
// the log and leaves the connection failing, rather than ending the process as Xlib's default
// would.
std::atomic<XIOErrorHandler> lost_before{nullptr};

int on_lost(Display* display) {
    if (is_own(display))
        return 0;
    const XIOErrorHandler before = lost_before.load();
    return before ? before(display) : 0;
}

// Xlib leaves the connection locked to this thread: another one would wait for good to close it.
void on_lost_exit(Display* display, void*) {
    XUnlockDisplay(display);
    fmt::print(stderr, "xvfb: conexão do teste com {} perdida\n", DisplayString(display));
}

// Installs the handler again whenever another replaced it (SDL puts back the one it found).
void watch_errors_of(Display* display) {
    static std::once_flag found_default;
    std::call_once(found_default, [] {
        const XErrorHandler current = XSetErrorHandler(nullptr);
        xlib_default = XSetErrorHandler(current);
    });
    {
        std::lock_guard guard(own_lock);
        own_connections.insert(display);
    }
    if (const XErrorHandler before = XSetErrorHandler(on_x_error); before != on_x_error)
        handled_before = before;
    static std::once_flag watch_losses;
    std::call_once(watch_losses, [] { lost_before = XSetIOErrorHandler(on_lost); });
    XSetIOErrorExitHandler(display, on_lost_exit, nullptr);
}

}  // namespace

bool have_xvfb() {
    return ::access("/usr/bin/Xvfb", X_OK) == 0;
}

void DisplayCloser::operator()(Display* display) const {
    if (!display)
        return;
    XCloseDisplay(display);
    std::lock_guard guard(own_lock);
    own_connections.erase(display);
}

Xvfb::Xvfb(int width, int height, std::vector<std::string> extra)
    : width_(width), height_(height), extra_(std::move(extra)) {
    std::string last_problem = "nenhuma tela livre";
    for (int tries = 0; tries < CLAIM_TRIES; ++tries) {
        const int number = random_display();
        if (held_by_live_process(number))
            continue;
        try {
            start(number);
            return;
        } catch (const std::runtime_error& problem) {
            last_problem = problem.what();
        }
    }
    throw std::runtime_error(last_problem);
}

Xvfb::~Xvfb() {
    stop_server();
    release_display();
}

void Xvfb::start(int number) {
    const std::string display = fmt::format(":{}", number);
    const std::string screen = fmt::format("{}x{}x24", width_, height_);
    // No -displayfd: with it the server writes no lock file.
    std::vector<const char*> args{"Xvfb", display.c_str()};
    for (const char* a : {"-noreset", "-nolisten", "tcp", "-screen", "0"})
        args.push_back(a);
    args.push_back(screen.c_str());
    for (const auto& a : extra_)
        args.push_back(a.c_str());
    args.push_back(nullptr);
    // SIGTERM if the test process dies: the server then removes its lock and socket files.
    pid_ = fork_tied(
        [&] {
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execvp(args[0], const_cast<char* const*>(args.data()));
        },
        SIGTERM);
    number_ = number;
    display_ = display;
    // Ready once the number is this server's: its lock names it and its socket file answers. A
    // server whose number is taken exits.
    for (auto deadline = std::chrono::steady_clock::now() + 20s;;
         std::this_thread::sleep_for(10ms)) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            throw failure("a tela " + display + " está ocupada");
        }
        if (lock_owner(number) == pid_ && socket_answers(number))
            return;
        if (std::chrono::steady_clock::now() > deadline) {
            stop_server();
            throw failure("o servidor não respondeu em " + display);
        }
    }
}

void Xvfb::stop_server() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // A killed server leaves its lock and socket file behind.
    if (lock_owner(number_) == pid_) {
        ::unlink(socket_path(number_).c_str());
        ::unlink(lock_path(number_).c_str());
    }
    pid_ = -1;
}

void Xvfb::kill() {
    stop_server();
    hold_display();
}

void Xvfb::hold_display() {
    if (held_)
        return;
    const int fd =
        ::open(lock_path(number_).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (fd < 0)
        throw failure("não consegui segurar a tela " + display_);
    // The format servers write: a server that reads a live process id skips the number.
    const std::string pid = fmt::format("{:10}\n", ::getpid());
    const bool written = ::write(fd, pid.data(), pid.size()) == ssize_t(pid.size());
    ::close(fd);
    held_ = true;
    if (!written) {
        release_display();
        throw failure("não consegui segurar a tela " + display_);
    }
}

void Xvfb::release_display() {
    if (held_)
        ::unlink(lock_path(number_).c_str());
    held_ = false;
}

void Xvfb::restart() {
    kill();
    // Another test may take the number in the moment between the release and the start: retry
    // until it is free again rather than take a server that is not this one.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        release_display();
        try {
            start(number_);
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
    watch_errors_of(display.get());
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

std::vector<std::pair<int, unsigned>> RawListener::drain_of(std::initializer_list<int> types,
                                                            std::size_t expected,
                                                            std::chrono::milliseconds quiet,
                                                            std::chrono::milliseconds patience) {
    using std::chrono::steady_clock;
    const auto deadline = steady_clock::now() + patience;
    std::vector<std::pair<int, unsigned>> seen;
    for (;;) {
        auto wait = quiet;
        if (seen.size() < expected)
            wait = std::max(quiet, std::chrono::duration_cast<std::chrono::milliseconds>(
                                       deadline - steady_clock::now()));
        auto raw = next(wait);
        if (!raw)
            return seen;
        if (std::find(types.begin(), types.end(), raw->type) != types.end())
            seen.emplace_back(raw->type, raw->detail);
    }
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
