// A client connection to the KDE compositor of this session (KWin on Wayland): the display, the
// registry's globals as they come and go, binding them, and the hook an event loop needs (the
// connection's descriptor, a dispatch that never blocks). A connection belongs to the one thread
// that dispatches it. The protocol headers are generated at build time from the system's XML
// files (wayland-scanner).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

struct wl_display;
struct wl_registry;
struct wl_interface;

namespace kiv::kde {

struct Global {
    std::uint32_t name = 0;  // the registry's number for it
    std::string interface;
    std::uint32_t version = 0;
};

class Connection {
  public:
    // Told of each global offered (`added`) or withdrawn, after the registry's record changed.
    using GlobalListener = std::function<void(const Global& global, bool added)>;

    // Connects to `display` (a socket name or path), else to WAYLAND_DISPLAY's (none when it is
    // not set), and reads the globals offered at once.
    static Result<std::unique_ptr<Connection>> open(std::optional<std::string> display = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    wl_display* display() const { return display_; }
    // The globals offered now, by their registry number.
    const std::map<std::uint32_t, Global>& globals() const { return globals_; }
    // The first global offered for `interface`.
    std::optional<Global> global(std::string_view interface) const;
    // Whether the compositor is KWin: it offers Plasma's shell interface, which no other does.
    bool is_kwin() const;
    // Binds `global` as `interface` at the lower of `version` and the version offered; the
    // caller owns the proxy and casts it to its type.
    void* bind(const Global& global, const wl_interface& interface, std::uint32_t version) const;
    // Listeners are told of the globals offered from now on (`globals()` has those before);
    // the id given ends that.
    std::uint64_t listen(GlobalListener listener);
    void unlisten(std::uint64_t id);

    // The descriptor to poll for reading.
    int fd() const;
    // Sends what is queued and handles every event that has arrived, without blocking; false
    // once the connection is lost.
    bool dispatch();
    // Sends what is queued and waits until the compositor has handled it and answered; false
    // once the connection is lost.
    bool roundtrip();
    // Sends what is queued; false once the connection is lost.
    bool flush();
    // The connection has failed (the compositor went away or refused a request).
    bool lost() const;

  private:
    explicit Connection(wl_display* display);
    static void on_global(void* self, wl_registry* registry, std::uint32_t name,
                          const char* interface, std::uint32_t version);
    static void on_global_remove(void* self, wl_registry* registry, std::uint32_t name);

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    std::map<std::uint32_t, Global> globals_;
    std::map<std::uint64_t, GlobalListener> listeners_;
    std::uint64_t next_listener_ = 1;
};

}  // namespace kiv::kde
