#include "x11/connection.hpp"

#include <X11/Xlib.h>

#include <mutex>
#include <unordered_map>

#include "say.hpp"

namespace kiv::x11 {
namespace {

using ErrorHandler = int (*)(Display*, XErrorEvent*);
using IOErrorHandler = int (*)(Display*);

struct Registry {
    std::mutex lock;
    std::unordered_map<Display*, bool> ours;  // connection → dead
    ErrorHandler previous_error = nullptr;
    IOErrorHandler previous_io = nullptr;
};

Registry& registry() {
    // Never destroyed: handlers may run while the process exits.
    static Registry* r = new Registry();
    return *r;
}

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
        found->second = true;
}

// Xlib calls this first on a lost connection; its default prints and exits. Returning lets the
// per-connection exit handler below run.
int on_io_error(Display* display) {
    if (!is_ours(display)) {
        auto previous = registry().previous_io;
        return previous ? previous(display) : 0;
    }
    mark_dead(display);
    return 0;
}

void on_io_error_exit(Display* display, void*) {
    mark_dead(display);
    debugf("X11: conexão com o servidor perdida");
}

}  // namespace

void install_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto& r = registry();
        r.previous_error = XSetErrorHandler(on_error);
        r.previous_io = XSetIOErrorHandler(on_io_error);
    });
}

Display* open_display(const std::optional<std::string>& name) {
    install_handlers();
    Display* display = XOpenDisplay(name ? name->c_str() : nullptr);
    if (!display)
        return nullptr;
    {
        auto& r = registry();
        std::lock_guard guard(r.lock);
        r.ours[display] = false;
    }
    XSetIOErrorExitHandler(display, on_io_error_exit, nullptr);
    return display;
}

void close_display(Display* display) {
    if (!display)
        return;
    XCloseDisplay(display);
    auto& r = registry();
    std::lock_guard guard(r.lock);
    r.ours.erase(display);
}

bool is_dead(Display* display) {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    auto found = r.ours.find(display);
    return found == r.ours.end() || found->second;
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
