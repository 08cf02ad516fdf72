#include "daemon/state.hpp"

#include <algorithm>

#include "awake.hpp"
#include "channel/mirror_rules.hpp"
#include "peers.hpp"

namespace kiv::daemon {

State::State(identity::Identity identity_, std::uint16_t port_,
             chan::Sender<IncomingClip> clipboard_in_, settings::Settings settings_,
             std::optional<std::vector<Rect>> monitors_,
             std::optional<settings::Edge> default_edge_, Timing timing_)
    : identity(std::move(identity_)),
      clipboard_in(std::move(clipboard_in_)),
      settings(std::move(settings_)),
      monitors(std::move(monitors_)),
      port(port_),
      default_edge(default_edge_),
      timing(timing_) {}

bool sorts_first(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

std::string peer_name(std::string_view id) {
    if (auto peer = identity::find_peer(id))
        return peer->name;
    return identity::short_id(id);
}

std::string peer_kind(const State& state, const std::string& id) {
    auto os = state.peer_os.with([&](const auto& map) -> std::optional<std::string> {
        auto found = map.find(id);
        return found == map.end() ? std::nullopt : std::optional(found->second);
    });
    if (!os) {
        if (auto peer = identity::find_peer(id))
            os = peer->os;
    }
    if (!os)
        return "unknown";
    if (*os == "ios" || *os == "android")
        return "phone";
    if (*os == "macos" || *os == "linux" || *os == "windows")
        return "computer";
    return "unknown";
}

bool arranged_computer(const State& state, const std::string& id) {
    return peer_kind(state, id) == "computer" &&
           state.settings.with(
               [&](const settings::Settings& s) { return s.placement.contains(id); });
}

bool paused(const State& state) {
    return state.settings.with([](const settings::Settings& s) { return s.paused; });
}

std::optional<std::string> monitor_label(const State& state, const std::string& phone_id) {
    return state.settings.with([&](const settings::Settings& s) {
        return channel::mirror_target(s.phone_screens, phone_id, state.own_id(),
                                      state.identity.name);
    });
}

void refresh_awake(const State& state) {
    bool any = state.sessions.with([](const auto& map) { return !map.empty(); });
    awake::set(any);
}

ChannelRef session_of(const State& state, const std::string& id) {
    return state.sessions.with([&](const Sessions& sessions) -> ChannelRef {
        auto found = sessions.find(id);
        return found == sessions.end() ? nullptr : found->second;
    });
}

Result<void> save_settings(State& state) {
    std::lock_guard writer(state.settings_writer);
    return settings::Settings::save(state.settings.get());
}

std::vector<std::pair<std::string, ChannelRef>> session_list(const State& state) {
    return state.sessions.with([](const auto& map) {
        return std::vector<std::pair<std::string, ChannelRef>>(map.begin(), map.end());
    });
}

}  // namespace kiv::daemon
