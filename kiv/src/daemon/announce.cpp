#include "daemon/announce.hpp"

namespace kiv::daemon {

void announce_to_phones(const State& state) {
    auto screens = state.settings.with([](const settings::Settings& s) { return s.phone_screens; });
    for (const auto& [id, channel] : session_list(state)) {
        auto kind = peer_kind(state, id);
        if (kind == "phone")
            (void)channel->send(channel::MirrorOffer{monitor_label(state, id)});
        else if (kind == "computer")
            (void)channel->send(channel::PhoneScreens{screens});
    }
}

void announce_super_host(const State& state, bool on) {
    for (const auto& [id, channel] : session_list(state))
        (void)channel->send(channel::SuperHost{on});
}

}  // namespace kiv::daemon
