// The daemon's shared record: one per process, held by reference count by the handle, every
// daemon thread and every audio callback. Each mutable field sits under a lock of its own, held
// only for a copy, a lookup or an update; nothing is sent on the network under a field lock.
// Also the small lookups over it that several parts of the daemon share.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "chan.hpp"
#include "channel/channel.hpp"
#include "clipboard/content.hpp"
#include "coordinates.hpp"
#include "daemon/drag_state.hpp"
#include "daemon/refusals.hpp"
#include "daemon/slots.hpp"
#include "discovery/found.hpp"
#include "error.hpp"
#include "guarded.hpp"
#include "identity.hpp"
#include "settings.hpp"

namespace kiv::discovery {
class Discovery;
}

namespace kiv::daemon {

using ChannelRef = std::shared_ptr<channel::Channel>;
using Sessions = std::map<std::string, ChannelRef>;
using Ids = std::set<std::string>;

// Protocol time limits and bounds. The product always uses the defaults; tests shorten them.
struct Timing {
    // A control session that receives nothing for this long ends.
    std::chrono::milliseconds session_silence{20000};
    // Pause between maintenance passes (each pings every session).
    std::chrono::milliseconds maintenance_interval{5000};
    // How long a dial waits for the TCP connection.
    std::chrono::milliseconds dial_timeout{3000};
    // An accepted connection must finish its handshake and Hello within this time.
    std::chrono::milliseconds handshake_deadline{10000};
    // Accepted connections still in their handshake; beyond it the oldest is dropped.
    std::size_t max_pending = 32;
    // Greeted connections served at once, of one peer and in all; beyond, one is refused at once.
    std::size_t max_per_peer = 16;
    std::size_t max_connections = 256;
    // Refusals of one address after its first are summed up in one log line per window.
    std::chrono::milliseconds refusal_window{10000};
    // A dragged set can overtake its DragStart (it comes on a connection of its own): how long
    // it waits for the drag to be announced before it counts as belonging to none.
    std::chrono::milliseconds drag_announce_wait{3000};
};

// Clipboard content a peer sent, waiting to be written to the local clipboard.
struct IncomingClip {
    std::string from;
    clipboard::Content content;
};

// The last clipboard content a peer sent that was applied here.
struct LastClip {
    std::string from;                   // the peer's display name
    std::string what;                   // the content as described to users
    std::optional<std::string> folder;  // for a file set: the folder of its first file
    std::string kind;                   // "text", "image" or "files"
    std::uint64_t at = 0;               // Unix seconds when applied
    bool operator==(const LastClip&) const = default;
};

struct State : std::enable_shared_from_this<State> {
    identity::Identity identity;
    Guarded<std::map<std::string, ChannelRef>> sessions;
    Guarded<std::map<std::string, discovery::Found>> found;
    Guarded<std::set<std::string>> connecting;
    chan::Sender<IncomingClip> clipboard_in;
    std::atomic<std::uint64_t> clip_generation{0};
    Guarded<settings::Settings> settings;
    // Held by the one thread writing settings.json at a time (see save_settings).
    std::mutex settings_writer;
    Guarded<bool> capture_started{false};
    // Held across a whole choice of the cursor target; never taken under another lock.
    std::mutex layout_lock;
    // Sessions whose injector may still hold keys or buttons down; stopping waits for them.
    std::atomic<int> injectors{0};
    Guarded<std::optional<std::vector<Rect>>> monitors;
    Guarded<std::map<std::string, std::vector<Rect>>> peer_monitors;
    Guarded<ChannelRef> active;
    Guarded<std::optional<std::string>> controlling;
    Guarded<std::optional<std::string>> controlled_by;
    Guarded<std::optional<LastClip>> last_clip;
    Guarded<std::map<std::string, std::string>> peer_os;
    Guarded<std::map<std::string, std::vector<std::uint32_t>>> peer_numbers;
    Guarded<std::set<std::string>> super_hosts;
    Guarded<std::optional<std::string>> dragging;
    Guarded<std::optional<OutgoingDrag>> outgoing_drag;
    Guarded<std::optional<IncomingDrag>> incoming_drag;
    Guarded<DragBack> drag_back;
    Guarded<std::optional<std::string>> pending_local_drag;
    std::atomic<std::uint64_t> drag_serials{0};
    // The monotonic clock of the drop window; tests replace it.
    std::function<DragClock::time_point()> now = [] { return DragClock::now(); };
    std::uint16_t port = 0;
    std::optional<settings::Edge> default_edge;
    Timing timing;
    Refusals refusals{timing.refusal_window};
    std::shared_ptr<Slots> slots =
        std::make_shared<Slots>(timing.max_per_peer, timing.max_connections);
    // Advertises this device and browses for peers; stopped when the daemon stops.
    std::shared_ptr<discovery::Discovery> discovery;

    State(identity::Identity identity, std::uint16_t port, chan::Sender<IncomingClip> clipboard_in,
          settings::Settings settings, std::optional<std::vector<Rect>> monitors,
          std::optional<settings::Edge> default_edge, Timing timing);
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    const std::string& own_id() const { return identity.public_key; }
};

using StateRef = std::shared_ptr<State>;

// True when identifier `a` sorts before `b` byte by byte (a prefix sorts first). The side whose
// identifier sorts first is the one expected to dial.
bool sorts_first(std::string_view a, std::string_view b);

// The stored name of a peer, else the first eight characters of its identifier.
std::string peer_name(std::string_view id);

// "computer", "phone" or "unknown", from the os the peer reported, else the one stored for it.
std::string peer_kind(const State& state, const std::string& id);

// A computer that has a placement in this machine's settings.
bool arranged_computer(const State& state, const std::string& id);

// Why nothing goes in or out while the user has paused the program here; the sender of a refused
// file or set hears it too.
inline constexpr const char* PAUSED = "o kiv está pausado neste dispositivo: nada entra nem sai";
bool paused(const State& state);

// "Monitor {n} · {own name}" when the phone's screen is placed on a numbered monitor of this
// computer; nothing otherwise.
std::optional<std::string> monitor_label(const State& state, const std::string& phone_id);

// Holds the machine awake while any control session is open.
void refresh_awake(const State& state);

// The peer's open control session, or nothing.
ChannelRef session_of(const State& state, const std::string& id);

// Writes the settings as they are now to settings.json. Saves run one at a time and each takes
// its copy only when its turn comes, so a slow save never writes an older record over a newer
// one: change the record under its lock first, then call this.
Result<void> save_settings(State& state);

// Every open control session, taken under the lock.
std::vector<std::pair<std::string, ChannelRef>> session_list(const State& state);

}  // namespace kiv::daemon
