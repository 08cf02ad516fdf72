#include "daemon/daemon.hpp"

#include <chrono>
#include <csignal>

#include "audio/service.hpp"
#include "daemon/accept.hpp"
#include "daemon/clipboard.hpp"
#include "daemon/dial.hpp"
#include "daemon/layout.hpp"
#include "daemon/maintain.hpp"
#include "discovery/discovery.hpp"
#include "input/capture.hpp"
#include "net/tcp.hpp"
#include "peers.hpp"
#include "say.hpp"
#include "superhost/superhost.hpp"
#include "thread.hpp"

namespace kiv::daemon {
namespace {

// How long stopping waits for the injectors to release what they hold.
constexpr std::chrono::seconds RELEASE_WAIT{1};

// A thread the daemon cannot run without: failing to start it is fatal.
void start_thread(std::function<void()> body) {
    if (auto started = spawn(std::move(body)); !started)
        panic("failed to spawn thread");
}

void switch_super_host_on_if_asked(const State& state) {
    if (!state.settings.with([](const settings::Settings& s) { return s.super_host; }))
        return;
    say("Super Host ligado: as telas dos outros computadores abrem aqui, cada monitor numa mesa");
    superhost::set_enabled(true);
}

// An unreadable settings.json or peers.json still falls back to the defaults and to an empty
// store, but the log says which file it was and where its copy is kept.
void keep_unreadable_files_aside() {
    const std::pair<const char*, Result<void> (*)()> files[] = {
        {"settings.json", settings::keep_unreadable_aside},
        {"peers.json", identity::keep_unreadable_peers_aside},
    };
    for (const auto& [name, keep] : files) {
        if (auto kept = keep(); !kept)
            sayf("não consegui ler {} nem guardar uma cópia: {}", name, kept.error().text());
    }
}

}  // namespace

Result<void> send_on_session(const State& state, const std::string& id, const channel::Msg& msg) {
    auto channel = session_of(state, id);
    if (!channel)
        return fail("sem sessão");
    return channel->send(msg);
}

audio::Hooks audio_hooks(const StateRef& state) {
    audio::Hooks hooks;
    hooks.peers = [state] {
        std::vector<std::pair<std::string, std::string>> peers;
        for (const auto& [id, channel] : session_list(*state)) {
            if (peer_kind(*state, id) != "computer")
                continue;
            auto stored = identity::find_peer(id);
            peers.emplace_back(id, stored ? stored->name : id);
        }
        return peers;
    };
    hooks.connect = [state](const std::string& id) {
        return connect(*state, id, channel::Role::Audio);
    };
    hooks.call = [state](const std::string& id) {
        return send_on_session(*state, id, channel::AudioCall{});
    };
    hooks.take = [state](const std::string& id, std::uint64_t since) {
        return send_on_session(*state, id, channel::AudioTake{since});
    };
    return hooks;
}

Result<Daemon> start(std::optional<settings::Edge> default_edge, Timing timing) {
    std::signal(SIGPIPE, SIG_IGN);
    auto identity = identity::Identity::load_or_create();
    if (!identity)
        return std::unexpected(identity.error());
    keep_unreadable_files_aside();
    auto listener = net::listen_any();
    if (!listener)
        return std::unexpected(listener.error());
    auto discovery = discovery::Discovery::start(*identity, listener->port, false);
    if (!discovery)
        return std::unexpected(discovery.error());
    auto [clipboard_in, clipboard_out] = chan::channel<IncomingClip>();
    auto state = std::make_shared<State>(std::move(*identity), listener->port,
                                         std::move(clipboard_in), settings::Settings::load(),
                                         input::controllable_screen(), default_edge, timing);
    auto records =
        std::make_shared<chan::Receiver<discovery::Found>>(std::move(discovery->receiver()));
    state->discovery = std::make_shared<discovery::Discovery>(std::move(*discovery));
    if (default_edge)
        ensure_capture(*state);
    audio::start(audio_hooks(state));
    sayf("kiv rodando como \"{}\" na porta {}", state->identity.name, state->port);
    switch_super_host_on_if_asked(*state);

    auto watcher_input = std::make_shared<chan::Receiver<IncomingClip>>(std::move(clipboard_out));
    auto shared_listener = std::make_shared<net::Listener>(std::move(*listener));
    start_thread([state, watcher_input] { watch_clipboard(state, std::move(*watcher_input)); });
    start_thread([state, shared_listener] { accept_loop(state, std::move(*shared_listener)); });
    start_thread([state, records] { consume_discovery(state, std::move(*records)); });
    start_thread([state] { maintain(state); });
    return Daemon(state);
}

void Daemon::stop() {
    if (auto discovery = std::exchange(state_->discovery, nullptr))
        discovery->stop();
    for (const auto& [id, channel] : session_list(*state_))
        channel->shutdown();
    // The sessions' teardowns release the keys their injectors hold; a process that exited first
    // would leave them down on this machine.
    (void)wait_until([&] { return state_->injectors.load() == 0; }, RELEASE_WAIT);
    identity::write_waiting_peers();
}

}  // namespace kiv::daemon
