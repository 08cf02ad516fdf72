// The shell's requests that change the core: new settings, forgetting a peer, asking a phone to
// start or stop mirroring, and sending a file.
#include "audio/settings.hpp"
#include "channel/arrange_rules.hpp"
#include "daemon/daemon.hpp"
#include "daemon/dial.hpp"
#include "daemon/layout.hpp"
#include "daemon/screens.hpp"
#include "events.hpp"
#include "mirror/mirror.hpp"
#include "peers.hpp"
#include "say.hpp"
#include "superhost/superhost.hpp"
#include "text.hpp"
#include "transfer/transfer.hpp"

namespace kiv::daemon {
namespace {

// An entry of the given settings that lost to the one held, because it was older.
struct Older {
    const char* what;
    std::string key;
    std::uint64_t given = 0;
    std::uint64_t held = 0;
};

// The page's copy of the settings may predate a change a peer made since (a received Arrange
// or phone table carries the peer's newer stamp). Its older entries must not be taken for the
// user's new choice: they would be restamped as new and pushed back over the peer's.
template <class Entry>
void keep_newer_entries(const std::map<std::string, Entry>& current,
                        std::map<std::string, Entry>& fresh, const char* what,
                        std::vector<Older>& older) {
    for (auto& [key, entry] : fresh) {
        auto held = current.find(key);
        if (held == current.end() || held->second.at <= entry.at)
            continue;
        older.push_back({what, key, entry.at, held->second.at});
        entry = held->second;
    }
}

std::string ignored_line(const Older& older) {
    auto name = text::escape_control(peer_name(older.key));
    if (older.given == 0)
        return fmt::format("{} {} ignorado: sem \"at\", e o guardado tem \"at\" {}", older.what,
                           name, older.held);
    return fmt::format("{} {} ignorado: \"at\" {} é mais antigo que o guardado ({})", older.what,
                       name, older.given, older.held);
}

// Switching the super host on makes this machine listen to its sources and mute them; switching
// it off gives back the sound settings it found.
void adjust_super_host_sound(const State& state, settings::Settings& fresh, std::uint64_t now) {
    auto current = state.settings.get();
    if (current.super_host == fresh.super_host)
        return;
    auto sound = audio::load_settings();
    audio::remember_super_host_audio(current, fresh, sound, now);
    if (auto saved = audio::save_settings(sound); !saved)
        sayf("não consegui ajustar o som do Super Host: {}", saved.error().text());
}

// Every peer hears it, of every kind; send errors are ignored.
void switch_super_host(const State& state, bool on) {
    say(on ? "Super Host ligado" : "Super Host desligado");
    superhost::set_enabled(on);
    for (const auto& [id, channel] : session_list(state))
        (void)channel->send(channel::SuperHost{on});
}

// Each connected peer whose placement is new or changed hears where it now sits, seen from it.
void send_changed_placements(const State& state, const settings::Settings& old,
                             const settings::Settings& fresh) {
    for (const auto& [id, channel] : session_list(state)) {
        auto placed = fresh.placement.find(id);
        if (placed == fresh.placement.end())
            continue;
        auto before = old.placement.find(id);
        if (before != old.placement.end() && before->second == placed->second)
            continue;
        (void)channel->send(channel::arrange_from_placement(placed->second));
    }
}

}  // namespace

Result<std::vector<std::string>> Daemon::apply(settings::Settings fresh) const {
    State& state = *state_;
    const auto now = settings::now_ms();
    adjust_super_host_sound(state, fresh, now);
    // Compared, stamped and swapped in one hold, so that a peer's change cannot slip in between
    // the comparison and the swap and be overwritten unseen.
    std::vector<Older> older;
    auto [old, stamped] = state.settings.with([&](settings::Settings& current) {
        keep_newer_entries(current.placement, fresh.placement, "lugar de", older);
        keep_newer_entries(current.phone_screens, fresh.phone_screens, "lugar da tela de", older);
        auto found = settings::stamp_changes(current, fresh, now);
        return std::pair(std::exchange(current, fresh), found);
    });
    if (auto saved = save_settings(state); !saved)
        return std::unexpected(saved.error());
    if (old.super_host != fresh.super_host)
        switch_super_host(state, fresh.super_host);
    if (stamped.phones_changed)
        announce_to_phones(state);
    send_changed_placements(state, old, fresh);
    refresh_layout(state);
    events::emit(events::Changed{});
    std::vector<std::string> ignored;
    for (const auto& entry : older)
        ignored.push_back(ignored_line(entry));
    return ignored;
}

Result<void> Daemon::forget(const std::string& id) const {
    State& state = *state_;
    if (auto removed = identity::remove_peer(id); !removed)
        return removed;
    auto session = state.sessions.with([&](Sessions& sessions) {
        auto node = sessions.extract(id);
        return node ? node.mapped() : nullptr;
    });
    if (session)
        session->shutdown();
    refresh_awake(state);
    auto remaining = state.settings.get();
    if (remaining.placement.erase(id) > 0) {
        if (auto applied = apply(std::move(remaining)); !applied)
            return std::unexpected(applied.error());
    } else {
        refresh_layout(state);
    }
    events::emit(events::Changed{});
    return {};
}

Result<void> Daemon::ask_mirror(const std::string& phone_id) const {
    auto channel = session_of(*state_, phone_id);
    if (!channel)
        return fail(fmt::format("{} não está conectado", peer_name(phone_id)));
    return channel->send(channel::MirrorAsk{});
}

void Daemon::stop_mirror(const std::string& phone_id) const {
    mirror::stop(phone_id);
    (void)send_on_session(*state_, phone_id, channel::MirrorStop{});
    events::emit(events::Changed{});
}

Result<std::string> Daemon::send_file(const std::filesystem::path& path,
                                      const std::string& id) const {
    if (paused(*state_))
        return fail(fmt::format("não enviado: {}", PAUSED));
    auto source = transfer::open_source(path);
    if (!source)
        return std::unexpected(source.error());
    auto channel = connect(*state_, id, channel::Role::Transfer);
    if (!channel)
        return std::unexpected(channel.error());
    return transfer::send_over(**channel, *source, peer_name(id));
}

}  // namespace kiv::daemon
