// The X11 connections of this process. Xlib's default handlers end the whole process on a lost
// connection and on any protocol error (a vanished input device is enough); the handlers
// installed here log protocol errors and mark a lost connection dead instead. They act only on
// connections opened here: errors on any other connection (a toolkit's own) go to the handler
// that was installed before. Every X11 backend of the process opens its connections through
// this module, and no connection is used by two threads at once.
// Process exit frees Xlib's global locks (its library destructor) while a thread that lives as
// long as the process may still be inside Xlib, which then crashes: such a thread does its Xlib
// work in `XlibWork` stretches, and exit waits for the stretch under way and allows no new one.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

using Display = struct _XDisplay;

namespace kiv::x11 {

// Installs the process-wide handlers; later calls do nothing.
void install_handlers();

// Opens a connection of ours to `name` (nothing: $DISPLAY); nullptr when no server answers or
// it went away while the connection was being made.
Display* open_display(const std::optional<std::string>& name = std::nullopt);
// Closes a connection opened by `open_display`, dead or alive.
void close_display(Display* display);
// True once the connection was lost (the server went away or the socket failed).
bool is_dead(Display* display);

// One stretch of Xlib work by a thread that outlives `main`. Once the process is exiting, a new
// stretch never starts (the thread waits there until the process is gone).
class XlibWork {
  public:
    // How long exit waits for the stretches under way (a server that stopped answering keeps one
    // going).
    static constexpr std::chrono::seconds EXIT_WAIT{1};

    XlibWork();
    ~XlibWork();
    XlibWork(const XlibWork&) = delete;
    XlibWork& operator=(const XlibWork&) = delete;
};

// One connection that reopens itself: a dead connection is dropped on the next `get`, and the
// server is asked again at most once per `RETRY` until it answers. Not thread-safe: one user
// thread at a time.
class Connection {
  public:
    static constexpr std::chrono::seconds RETRY{1};

    explicit Connection(std::optional<std::string> name = std::nullopt) : name_(std::move(name)) {}
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The live connection, opened or reopened when needed; nullptr while the server is away.
    Display* get();
    // Drops the connection now (the next `get` may reopen it at once).
    void drop();
    // Counts the connections opened so far: a change means a new connection (and a fresh
    // server-side state).
    std::uint64_t generation() const { return generation_; }

  private:
    std::optional<std::string> name_;
    Display* display_ = nullptr;
    std::optional<std::chrono::steady_clock::time_point> last_try_;
    std::uint64_t generation_ = 0;
};

}  // namespace kiv::x11
