#include "x11/connection.hpp"

#include <X11/Xlib.h>
#include <unistd.h>

#include <condition_variable>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "say.hpp"

namespace kiv::x11 {
namespace {

using ErrorHandler = int (*)(Display*, XErrorEvent*);
using IOErrorHandler = int (*)(Display*);

struct Ours {
    bool dead = false;
    // Which opening this is: a connection closed on one thread may free an address that another
    // thread's new connection gets before the closing thread forgets the old one.
    std::uint64_t opening = 0;
};

struct Registry {
    std::mutex lock;
    std::unordered_map<Display*, Ours> ours;
    std::uint64_t openings = 0;
    std::vector<Display*> abandoned;
    ErrorHandler previous_error = nullptr;
    IOErrorHandler previous_io = nullptr;
};

Registry& registry() {
    // Never destroyed: handlers may run while the process exits.
    static Registry* r = new Registry();
    return *r;
}

// XOpenDisplay makes round trips of its own before it returns the connection, and Xlib ends the
// process after the handlers of a connection lost there (it has no exit handler of ours yet).
// While it runs for `open_display`, a lost connection leaves it through `escape` instead.
struct Opening {
    std::jmp_buf escape;
    Display* volatile lost = nullptr;
};
thread_local Opening* opening = nullptr;

bool is_ours(Display* display) {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    return r.ours.contains(display);
}

int on_error(Display* display, XErrorEvent* error) {
    if (!is_ours(display)) {
        auto previous = registry().previous_error;
        return previous ? previous(display, error) : 0;
    }
    char text[128] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    debugf("X11: erro {} ({}) no pedido {}.{}", int(error->error_code), text,
           int(error->request_code), int(error->minor_code));
    return 0;
}

void mark_dead(Display* display) {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    if (auto found = r.ours.find(display); found != r.ours.end())
        found->second.dead = true;
}

// Xlib calls this first on a lost connection; its default prints and exits. Returning lets the
// per-connection exit handler below run.
int on_io_error(Display* display) {
    // Only the connection being opened does I/O on this thread until XOpenDisplay returns.
    if (opening) {
        opening->lost = display;
        std::longjmp(opening->escape, 1);
    }
    if (!is_ours(display)) {
        auto previous = registry().previous_io;
        return previous ? previous(display) : 0;
    }
    mark_dead(display);
    return 0;
}

void on_io_error_exit(Display* display, void*) {
    mark_dead(display);
    // Xlib leaves the connection locked to this thread, for a process about to end: the next
    // thread to use or close it would wait for good.
    XUnlockDisplay(display);
    debugf("X11: conexão com o servidor perdida");
}

void take(Display* display) {
    XSetIOErrorExitHandler(display, on_io_error_exit, nullptr);
    auto& r = registry();
    std::lock_guard guard(r.lock);
    r.ours[display] = Ours{false, ++r.openings};
}

// A connection lost inside XOpenDisplay is half made (a screen may lack its default GC), which
// XCloseDisplay does not survive: its socket is closed and the rest is kept, never used again.
void abandon(Display* display) {
    ::close(ConnectionNumber(display));
    auto& r = registry();
    std::lock_guard guard(r.lock);
    r.abandoned.push_back(display);
}

// XOpenDisplay, or nullptr when no server answers or the connection was lost meanwhile.
Display* open_escaping(const char* name) {
    Opening attempt;
    opening = &attempt;
    if (setjmp(attempt.escape) != 0) {
        opening = nullptr;
        abandon(attempt.lost);
        return nullptr;
    }
    Display* display = XOpenDisplay(name);
    opening = nullptr;
    return display;
}

// The stretches of Xlib work under way, and whether the process is exiting.
struct WorkGate {
    std::mutex lock;
    std::condition_variable changed;
    int under_way = 0;
    bool closed = false;
};

WorkGate& work_gate() {
    // Never destroyed: threads wait on it while the process exits.
    static WorkGate* gate = new WorkGate();
    return *gate;
}

// Runs before the library destructors, as it is registered after them.
void close_work_gate() {
    auto& gate = work_gate();
    std::unique_lock guard(gate.lock);
    gate.closed = true;
    gate.changed.wait_for(guard, XlibWork::EXIT_WAIT, [&] { return gate.under_way == 0; });
}

}  // namespace

XlibWork::XlibWork() {
    auto& gate = work_gate();
    std::unique_lock guard(gate.lock);
    gate.changed.wait(guard, [&] { return !gate.closed; });
    ++gate.under_way;
}

XlibWork::~XlibWork() {
    auto& gate = work_gate();
    std::lock_guard guard(gate.lock);
    --gate.under_way;
    gate.changed.notify_all();
}

void install_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto& r = registry();
        r.previous_error = XSetErrorHandler(on_error);
        r.previous_io = XSetIOErrorHandler(on_io_error);
        std::atexit(close_work_gate);
    });
}

Display* open_display(const std::optional<std::string>& name) {
    install_handlers();
    Display* display = open_escaping(name ? name->c_str() : nullptr);
    if (display)
        take(display);
    return display;
}

void close_display(Display* display) {
    if (!display)
        return;
    auto& r = registry();
    std::uint64_t closing = 0;
    {
        std::lock_guard guard(r.lock);
        if (auto found = r.ours.find(display); found != r.ours.end())
            closing = found->second.opening;
    }
    // Still ours while it closes: the close makes a round trip, which may find the server gone.
    XCloseDisplay(display);
    std::lock_guard guard(r.lock);
    if (auto found = r.ours.find(display);
        found != r.ours.end() && found->second.opening == closing)
        r.ours.erase(found);
}

bool is_dead(Display* display) {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    auto found = r.ours.find(display);
    return found == r.ours.end() || found->second.dead;
}

Connection::~Connection() {
    drop();
}

Display* Connection::get() {
    if (display_ && is_dead(display_))
        drop();
    if (display_)
        return display_;
    auto now = std::chrono::steady_clock::now();
    if (last_try_ && now - *last_try_ < RETRY)
        return nullptr;
    last_try_ = now;
    display_ = open_display(name_);
    if (display_)
        ++generation_;
    return display_;
}

void Connection::drop() {
    close_display(display_);
    display_ = nullptr;
}

}  // namespace kiv::x11
