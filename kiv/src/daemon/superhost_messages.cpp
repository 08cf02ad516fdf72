#include "daemon/superhost_messages.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "channel/desk_rules.hpp"
#include "daemon/layout.hpp"
#include "events.hpp"
#include "say.hpp"
#include "stream/vdisplay.hpp"
#include "superhost/superhost.hpp"
#include "text.hpp"

namespace kiv::daemon {
namespace {

// The peer's IPv4 address, also out of an IPv4-mapped IPv6 one; desks are dialled over IPv4.
std::optional<in_addr> ipv4_of(const Result<channel::IpAddr>& address) {
    if (!address)
        return std::nullopt;
    if (const auto* v4 = std::get_if<in_addr>(&*address))
        return *v4;
    const auto& v6 = std::get<in6_addr>(*address);
    if (!IN6_IS_ADDR_V4MAPPED(&v6))
        return std::nullopt;
    in_addr v4{};
    std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
    return v4;
}

std::optional<std::uint16_t> discovered_port(const State& state, const std::string& id) {
    return state.found.with([&](const auto& found) -> std::optional<std::uint16_t> {
        auto record = found.find(id);
        return record == found.end() ? std::nullopt : std::optional(record->second.port);
    });
}

void super_host_switched(Session& session, std::string_view how) {
    sayf("{} {} o Super Host", text::escape_control(session.name), how);
    refresh_layout(*session.state);
    events::emit(events::Changed{});
}

}  // namespace

void on_super_host(Session& session, const channel::SuperHost& message) {
    State& state = *session.state;
    if (!message.on) {
        if (state.super_hosts.with([&](Ids& ids) { return ids.erase(session.id) > 0; }))
            super_host_switched(session, "desligou");
        return;
    }
    if (state.super_hosts.with([&](Ids& ids) { return ids.insert(session.id).second; }))
        super_host_switched(session, "ligou");
    auto monitors = channel::offered_monitors(stream::vdisplay::physical_displays().size());
    (void)session.channel->send(channel::DeskSource{monitors, state.port});
}

void on_desk_source(Session& session, const channel::DeskSource& source) {
    State& state = *session.state;
    auto port = channel::desk_dial_port(source, discovered_port(state, session.id));
    auto address = ipv4_of(session.channel->peer_ip());
    if (!state.settings.with([](const settings::Settings& s) { return s.super_host; }))
        return;
    if (!port) {
        sayf("{} pode mandar as telas, mas ainda não sei a porta dele na rede",
             text::escape_control(session.name));
        return;
    }
    if (!address)
        return;
    auto monitors = std::min(source.monitors, MAX_DESK_MONITORS);
    if (monitors < source.monitors)
        sayf("{} oferece {} monitores; só os primeiros {} abrem aqui",
             text::escape_control(session.name), source.monitors, monitors);
    sockaddr_in desk{};
    desk.sin_family = AF_INET;
    desk.sin_addr = *address;
    desk.sin_port = htons(*port);
    superhost::source_ready(session.id, session.name, desk, monitors);
    events::emit(events::Changed{});
}

}  // namespace kiv::daemon
