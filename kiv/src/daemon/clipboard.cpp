#include "daemon/clipboard.hpp"

#include <chrono>

#include "clipsync/clipsync.hpp"
#include "daemon/dial.hpp"
#include "events.hpp"
#include "say.hpp"
#include "text.hpp"
#include "thread.hpp"

namespace kiv::daemon {
namespace {

struct Watcher {
    const StateRef& state;
    clipboard::Backend& backend;
    std::uint64_t last_count = 0;
    std::optional<std::string> last_digest;

    void apply(const IncomingClip& clip);
    void look_for_change();
    void share(const clipboard::Content& content);
};

std::uint64_t unix_seconds() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

LastClip last_clip_of(const IncomingClip& clip, const std::string& what) {
    LastClip last{clip.from, what, std::nullopt, "text", unix_seconds()};
    if (std::holds_alternative<clipboard::Image>(clip.content.value)) {
        last.kind = "image";
    } else if (const auto* files = std::get_if<clipboard::Files>(&clip.content.value)) {
        last.kind = "files";
        if (!files->paths.empty() && files->paths.front().has_parent_path())
            last.folder = files->paths.front().parent_path().string();
    }
    return last;
}

void Watcher::apply(const IncomingClip& clip) {
    if (!clipboard_enabled(*state))
        return;
    last_digest = clip.content.digest();
    auto what = clip.content.describe();
    const bool placed = backend.set(clip.content);
    // Taken at once, so a copy made here while the news spreads is still seen as new.
    last_count = backend.change_count();
    if (placed) {
        // A received file's name comes from the peer.
        sayf("← área de transferência recebida ({})", text::escape_control(what));
        events::emit(events::ClipReceived{clip.from, what});
        state->last_clip.with(
            [&](std::optional<LastClip>& last) { last = last_clip_of(clip, what); });
        events::emit(events::Changed{});
    } else {
        sayf("não consegui pôr na área de transferência o que chegou ({})",
             text::escape_control(what));
    }
}

void Watcher::look_for_change() {
    auto count = backend.change_count();
    if (count == last_count)
        return;
    last_count = count;
    if (!clipboard_enabled(*state))
        return;
    auto content = backend.get();
    if (!content)
        return;
    auto digest = content->digest();
    if (digest == last_digest)
        return;
    last_digest = std::move(digest);
    share(*content);
}

void Watcher::share(const clipboard::Content& content) {
    auto generation = ++state->clip_generation;
    auto peers = session_list(*state);
    if (peers.empty())
        return;
    if (const auto* text = std::get_if<clipboard::Text>(&content.value)) {
        if (text->text.size() > MAX_SHARED_TEXT)
            return sayf("texto copiado grande demais para sincronizar; ignorado");
        std::size_t sent = 0;
        for (const auto& [id, channel] : peers)
            sent += channel->send(channel::Clipboard{text->text}).has_value() ? 1 : 0;
        return sayf("→ área de transferência enviada a {} dispositivo(s)", sent);
    }
    auto started = spawn([content, peers, state = state, generation] {
        share_clipboard(content, peers, state, generation);
    });
    if (!started)
        panic("failed to spawn thread");
}

}  // namespace

bool clipboard_enabled(const State& state) {
    return state.settings.with(
        [](const settings::Settings& s) { return s.clipboard && !s.paused; });
}

void watch_backend(const StateRef& state, chan::Receiver<IncomingClip>& incoming,
                   clipboard::Backend& backend) {
    Watcher watcher{state, backend, 0, std::nullopt};
    watcher.last_count = backend.change_count();
    if (auto present = backend.get())
        watcher.last_digest = present->digest();
    while (true) {
        auto clip = incoming.recv_timeout(CLIPBOARD_POLL);
        if (clip)
            watcher.apply(*clip);
        else if (clip.error() == chan::RecvError::Timeout)
            watcher.look_for_change();
        else
            return;
    }
}

void watch_clipboard(const StateRef& state, chan::Receiver<IncomingClip> incoming) {
    auto backend = clipboard::open();
    if (!backend)
        return sayf("área de transferência indisponível: {}", backend.error().text());
    watch_backend(state, incoming, **backend);
}

void share_clipboard(const clipboard::Content& content, const SessionList& peers,
                     const StateRef& state, std::uint64_t generation) {
    auto what = text::escape_control(content.describe());
    auto prepared = clipsync::prepare(content);
    if (!prepared)
        return sayf("{} não foi para os outros dispositivos: {}", what, prepared.error().text());
    auto current = [&] { return state->clip_generation.load() == generation; };
    for (const auto& [id, unused] : peers) {
        auto name = text::escape_control(peer_name(id));
        auto channel = connect(*state, id, channel::Role::Clipboard);
        auto sent = channel ? clipsync::send(**channel, *prepared, current)
                            : Result<void>(std::unexpected(channel.error()));
        if (sent)
            sayf("→ área de transferência enviada a {} ({})", name, what);
        else
            sayf("{} não chegou a {}: {}", what, name, text::escape_control(sent.error().text()));
    }
}

void send_current_text(const StateRef&, const ChannelRef& channel) {
    auto backend = clipboard::open();
    if (!backend)
        return;
    auto content = (*backend)->get();
    const auto* text = content ? std::get_if<clipboard::Text>(&content->value) : nullptr;
    if (!text || text->text.empty() || text->text.size() > MAX_SHARED_TEXT)
        return;
    (void)channel->send(channel::Clipboard{text->text});
}

}  // namespace kiv::daemon
