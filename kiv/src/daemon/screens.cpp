#include "daemon/screens.hpp"

#include "channel/arrange_rules.hpp"
#include "channel/mirror_rules.hpp"
#include "daemon/layout.hpp"
#include "events.hpp"
#include "input/capture.hpp"
#include "input/geometry.hpp"
#include "input/platform.hpp"
#include "say.hpp"
#include "text.hpp"

namespace kiv::daemon {
namespace {

// The edge as the hint names it.
std::string_view hint_words(settings::Edge edge) {
    switch (edge) {
        case settings::Edge::Left:
            return "esquerda";
        case settings::Edge::Right:
            return "direita";
        case settings::Edge::Top:
            return "de cima";
        case settings::Edge::Bottom:
            return "de baixo";
    }
    return "";
}

// The edge at which the cursor crosses to the peer, for the hint; none while a super host is
// involved, since the cursor then crosses no edge.
std::optional<settings::Edge> hint_edge(const State& state, const std::string& id) {
    if (state.super_hosts.with([&](const Ids& ids) { return ids.contains(id); }))
        return std::nullopt;
    return state.settings.with([&](const settings::Settings& s) -> std::optional<settings::Edge> {
        if (s.super_host)
            return std::nullopt;
        auto placement = s.placement.find(id);
        if (placement != s.placement.end())
            return placement->second.edge;
        return state.default_edge;
    });
}

std::optional<channel::Extent> peer_extent(const State& state, const std::string& id) {
    return state.peer_monitors.with([&](const auto& map) -> std::optional<channel::Extent> {
        auto monitors = map.find(id);
        if (monitors == map.end())
            return std::nullopt;
        return channel::monitors_extent(monitors->second);
    });
}

std::optional<channel::Extent> local_extent(const State& state) {
    auto monitors = state.monitors.get();
    return channel::monitors_extent(monitors ? *monitors : input::local_monitors());
}

void save_or_say(State& state, std::string_view what) {
    if (auto saved = save_settings(state); !saved)
        sayf("{}: {}", what, saved.error().text());
}

// The received entries that fit: every phone already in the map, and new phones while there is
// room for them.
channel::PhoneScreenMap within_room(const channel::PhoneScreenMap& local,
                                    const channel::PhoneScreenMap& received) {
    channel::PhoneScreenMap fitting;
    std::size_t size = local.size();
    for (const auto& [phone, screen] : received) {
        if (!local.contains(phone)) {
            if (size >= MAX_PHONE_SCREENS)
                continue;
            ++size;
        }
        fitting.emplace(phone, screen);
    }
    return fitting;
}

}  // namespace

channel::Screen screen_of(const std::vector<Rect>& monitors) {
    channel::Screen screen;
    if (!monitors.empty()) {
        screen.w = monitors.front().w;
        screen.h = monitors.front().h;
    }
    screen.monitors = monitors;
    screen.numbers = input::monitor_numbers(monitors);
    return screen;
}

void send_screen_and_arrange(const State& state, const std::string& id, channel::Channel& channel) {
    if (auto monitors = state.monitors.get())
        (void)channel.send(screen_of(*monitors));
    auto placement =
        state.settings.with([&](const settings::Settings& s) -> std::optional<settings::Placement> {
            auto found = s.placement.find(id);
            return found == s.placement.end() ? std::nullopt : std::optional(found->second);
        });
    if (placement)
        (void)channel.send(channel::arrange_from_placement(*placement));
}

void on_screen(Session& session, const channel::Screen& screen) {
    State& state = *session.state;
    state.peer_numbers.with([&](std::map<std::string, std::vector<std::uint32_t>>& map) {
        map[session.id] = screen.numbers;
    });
    auto monitors = screen.monitors;
    if (monitors.empty())
        monitors.push_back({0, 0, truncate_i32(screen.w), truncate_i32(screen.h)});
    state.peer_monitors.with([&](std::map<std::string, std::vector<Rect>>& map) {
        map[session.id] = std::move(monitors);
    });
    refresh_layout(state);
    // Where the cursor cannot cross from here, the platform says why itself, once.
    auto edge = hint_edge(state, session.id);
    if (edge && !input::platform().capture_refusal())
        sayf(
            "teclado e mouse: leve o cursor até a borda {} de um monitor que não tenha outro "
            "desse lado para controlar {}",
            hint_words(*edge), text::escape_control(session.name));
    events::emit(events::Changed{});
}

void on_arrange(Session& session, const channel::Arrange& arrange) {
    State& state = *session.state;
    auto peer = peer_extent(state, session.id);
    auto local = local_extent(state);
    // Compared and taken in one step on the current record, so that a change made meanwhile by
    // another session or by the user is not lost.
    bool taken = state.settings.with([&](settings::Settings& s) {
        auto found = s.placement.find(session.id);
        auto stored = found == s.placement.end() ? std::nullopt : std::optional(found->second);
        auto placement = channel::take_arrange(arrange, stored, peer, local);
        if (placement)
            s.placement.insert_or_assign(session.id, *placement);
        return placement.has_value();
    });
    if (!taken)
        return;
    save_or_say(state, "não consegui guardar o arranjo");
    sayf("arranjo atualizado por {}: ele fica {} daqui", text::escape_control(session.name),
         channel::side_words(arrange.side));
    refresh_layout(state);
    events::emit(events::Changed{});
}

void place_by_default(Session& session) {
    State& state = *session.state;
    if (state.default_edge || !sorts_first(state.own_id(), session.id))
        return;
    const auto placement = channel::default_placement();
    bool placed = state.settings.with([&](settings::Settings& s) {
        return s.placement.try_emplace(session.id, placement).second;
    });
    if (!placed)
        return;
    save_or_say(state, "não consegui guardar o arranjo");
    (void)session.channel->send(channel::arrange_from_placement(placement));
    sayf("{} posto à direita daqui; dá para mudar em Organizar as telas",
         text::escape_control(peer_name(session.id)));
    refresh_layout(state);
    events::emit(events::Changed{});
}

void on_phone_screens(Session& session, const channel::PhoneScreens& message) {
    State& state = *session.state;
    if (message.screens.size() > MAX_PHONE_SCREENS) {
        sayf("{} mandou {} telas de celulares, mais do que as {} que guardo; ignorei",
             text::escape_control(session.name), message.screens.size(), MAX_PHONE_SCREENS);
        return;
    }
    bool taken = state.settings.with([&](settings::Settings& s) {
        return channel::merge_phone_screens(s.phone_screens,
                                            within_room(s.phone_screens, message.screens));
    });
    if (!taken)
        return;
    save_or_say(state, "não consegui guardar onde ficam os celulares");
    sayf("{} mudou onde aparecem as telas dos celulares", text::escape_control(session.name));
    announce_to_phones(state);
    events::emit(events::Changed{});
}

void announce_to_phones(State& state) {
    auto screens = state.settings.with([](const settings::Settings& s) { return s.phone_screens; });
    for (const auto& [id, channel] : session_list(state)) {
        auto kind = peer_kind(state, id);
        if (kind == "phone")
            (void)channel->send(channel::MirrorOffer{
                channel::mirror_target(screens, id, state.own_id(), state.identity.name)});
        else if (kind == "computer")
            (void)channel->send(channel::PhoneScreens{screens});
    }
}

}  // namespace kiv::daemon
