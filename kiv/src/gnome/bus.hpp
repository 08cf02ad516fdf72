// The session bus of a GNOME Wayland session, as the backends that talk to its compositor use it:
// one private connection per process (not GIO's shared one), made again when the bus went away;
// calls with a time limit; calls that expect no answer (sent in order, for input); and the
// signals of the match rules given, handed to listeners on GDBus's own thread. A listener only
// records what happened and returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "error.hpp"

using GVariant = struct _GVariant;
using GDBusConnection = struct _GDBusConnection;
using GDBusMessage = struct _GDBusMessage;

namespace kiv::gnome {

struct VariantUnref {
    void operator()(GVariant* value) const;
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// The session bus of this process: DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus when that
// socket exists; nothing otherwise (never a bus started for the asking).
std::optional<std::string> session_bus_address();

// One signal as a listener sees it; `body` is valid during the call only.
struct Signal {
    std::string sender;  // the unique name of the connection that sent it
    std::string path, interface, member;
    GVariant* body = nullptr;
};

struct Target {
    std::string name, path, interface;
};

class Bus {
  public:
    using Listener = std::function<void(const Signal&)>;
    static constexpr std::chrono::milliseconds CALL_TIMEOUT{3000};
    static constexpr std::chrono::seconds RETRY{1};

    // The process's bus, made on first use and never destroyed (GDBus's thread may still call
    // its listeners while the process ends).
    static Bus& process();

    Bus() = default;
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Calls `method` with `parameters` (a floating reference, consumed; nullptr for none) and
    // waits for the answer.
    Result<Variant> call(const Target& target, const char* method, GVariant* parameters,
                         std::chrono::milliseconds timeout = CALL_TIMEOUT);
    // The same with the descriptor `fd` passed along (a duplicate: `fd` stays the caller's), as
    // the handle 0 that `parameters` may name.
    Result<Variant> call_with_fd(const Target& target, const char* method, GVariant* parameters,
                                 int fd, std::chrono::milliseconds timeout = CALL_TIMEOUT);
    // Sends the call and goes on: no answer is awaited, calls arrive in the order sent.
    void send(const Target& target, const char* method, GVariant* parameters);
    // A property of `target`'s interface.
    Result<Variant> property(const Target& target, const char* name,
                             std::chrono::milliseconds timeout = CALL_TIMEOUT);
    // Whether `name` has an owner on the bus now.
    bool has_owner(const std::string& name);
    // The unique name that owns `name` now; nothing when none does.
    std::optional<std::string> owner(const std::string& name);

    // Signals matching `rule` reach the listeners from now on, also after a new connection.
    void match(const std::string& rule);
    std::uint64_t listen(Listener listener);
    void unlisten(std::uint64_t id);

  private:
    // Shared with GDBus's thread, which may still hand it a signal while the bus goes.
    struct Listeners {
        std::mutex lock;
        std::map<std::uint64_t, Listener> by_id;
        std::uint64_t next = 1;
        void dispatch(const Signal& signal);
    };

    // The live connection (a new reference), made or made again when needed; nullptr while no
    // bus answers.
    GDBusConnection* live();
    static GDBusMessage* on_message(GDBusConnection* connection, GDBusMessage* message,
                                    int incoming, void* listeners);

    std::mutex connection_lock_;
    GDBusConnection* connection_ = nullptr;
    std::optional<std::chrono::steady_clock::time_point> last_try_;
    std::set<std::string> rules_;
    std::shared_ptr<Listeners> listeners_ = std::make_shared<Listeners>();
};

// The name owner signal of `name`: its rule, and whether a signal is that one.
std::string owner_rule(const std::string& name);
bool is_owner_change(const Signal& signal, const std::string& name);

}  // namespace kiv::gnome
