#include "daemon/status.hpp"

#include <algorithm>
#include <set>

#include "daemon/daemon.hpp"
#include "input/capture.hpp"
#include "mirror/mirror.hpp"
#include "peers.hpp"
#include "superhost/superhost.hpp"

namespace kiv::daemon {
namespace {

template <class Map>
auto entry_or_default(const Map& map, const std::string& key) {
    auto found = map.find(key);
    return found == map.end() ? typename Map::mapped_type{} : found->second;
}

// The os the peer reported on its session, else the stored one, else the advertised one.
std::optional<std::string> resolved_os(const State& state, const identity::Peer& peer,
                                       const std::map<std::string, discovery::Found>& found) {
    auto reported = state.peer_os.with([&](const auto& map) -> std::optional<std::string> {
        auto entry = map.find(peer.id);
        return entry == map.end() ? std::nullopt : std::optional(entry->second);
    });
    if (reported)
        return reported;
    if (peer.os)
        return peer.os;
    auto advertised = found.find(peer.id);
    return advertised == found.end() ? std::nullopt : advertised->second.os;
}

std::vector<PeerStatus> paired_peers(const State& state, const settings::Settings& settings) {
    auto connected = state.sessions.with([](const Sessions& sessions) {
        std::set<std::string> ids;
        for (const auto& [id, channel] : sessions)
            ids.insert(id);
        return ids;
    });
    auto announced = state.peer_monitors.get();
    auto found = state.found.get();
    std::vector<PeerStatus> peers;
    for (const auto& peer : identity::load_peers()) {
        PeerStatus entry;
        entry.id = peer.id;
        entry.name = peer.name;
        entry.connected = connected.contains(peer.id);
        entry.os = resolved_os(state, peer, found);
        entry.monitors = entry_or_default(announced, peer.id);
        entry.kind = status_kind(announced.contains(peer.id), entry.os, found.contains(peer.id));
        entry.monitor_numbers = state.peer_numbers.with(
            [&](const auto& map) { return entry_or_default(map, peer.id); });
        auto placement = settings.placement.find(peer.id);
        if (placement != settings.placement.end())
            entry.placement = placement->second;
        peers.push_back(std::move(entry));
    }
    return peers;
}

// The super hosts as the user knows them: the stored name, else the identifier's start.
void name_super_hosts(Status& status) {
    for (auto& id : status.super_hosts) {
        auto peer = std::ranges::find(status.peers, id, &PeerStatus::id);
        id = peer != status.peers.end() ? peer->name : id.substr(0, 8);
    }
}

void mark_mirrored(std::vector<PeerStatus>& peers) {
    auto mirrored = mirror::mirroring();
    for (auto& peer : peers)
        peer.mirroring = std::ranges::find(mirrored, peer.id) != mirrored.end();
}

// The fields read together: their locks are taken in this order and held until all are copied,
// so any other code that takes two of them must take them in the same order.
void copy_control_fields(const State& state, Status& status) {
    state.capture_started.with([&](bool capturing) {
        state.controlling.with([&](const auto& controlling) {
            state.controlled_by.with([&](const auto& controlled_by) {
                state.last_clip.with([&](const auto& last_clip) {
                    status.capturing = capturing && input::platform().capture_live();
                    status.controlling = controlling;
                    status.controlled_by = controlled_by;
                    status.last_clip = last_clip;
                    status.desks = superhost::open_desks();
                    state.super_hosts.with([&](const Ids& super_hosts) {
                        status.super_hosts.assign(super_hosts.begin(), super_hosts.end());
                    });
                });
            });
        });
    });
}

}  // namespace

std::string status_kind(bool announced_monitors, const std::optional<std::string>& os,
                        bool seen_on_network) {
    if (announced_monitors)
        return "computer";
    if (os == "macos" || os == "linux" || os == "windows")
        return "computer";
    if (os == "android" || os == "ios")
        return "phone";
    if (!os && seen_on_network)
        return "phone";
    return "unknown";
}

Status Daemon::status() const {
    const State& state = *state_;
    Status status;
    status.settings = state.settings.get();
    status.peers = paired_peers(state, status.settings);
    auto monitors = state.monitors.get();
    mark_mirrored(status.peers);
    status.controllable = monitors.has_value();
    status.monitors = monitors ? std::move(*monitors) : input::local_monitors();
    status.monitor_numbers = input::monitor_numbers(status.monitors);
    status.id = state.own_id();
    status.name = state.identity.name;
    status.os = "linux";
    copy_control_fields(state, status);
    name_super_hosts(status);
    return status;
}

std::string status_json(const Status& status) {
    // Every member is a text, number or list of them: writing cannot fail.
    return json::encode(status).value_or(std::string());
}

}  // namespace kiv::daemon

namespace kiv::json {

void Codec<daemon::Desk>::write(Writer& w, const daemon::Desk& desk) {
    w.begin_array();
    w.string(desk.first);
    w.number(static_cast<std::uint64_t>(desk.second));
    w.end_array();
}

Result<void> Codec<daemon::Desk>::read(const Value& v, daemon::Desk& out) {
    const auto* elements = v.get<Array>();
    if (elements == nullptr)
        return fail(errors::invalid_type(v, "a desk [name, monitor]"));
    if (elements->size() != 2)
        return fail(errors::invalid_length(elements->size(), "a desk [name, monitor]"));
    if (auto name = Codec<std::string>::read((*elements)[0], out.first); !name)
        return name;
    return Codec<std::uint32_t>::read((*elements)[1], out.second);
}

void Codec<daemon::Desk>::debug(std::string& out, const daemon::Desk& desk) {
    out += '(';
    append_string(out, desk.first);
    fmt::format_to(std::back_inserter(out), ", {})", desk.second);
}

}  // namespace kiv::json
