#include "daemon/roles.hpp"

#include <filesystem>
#include <system_error>

#include "audio/service.hpp"
#include "clipsync/clipsync.hpp"
#include "daemon/clipboard.hpp"
#include "daemon/drags.hpp"
#include "daemon/session.hpp"
#include "events.hpp"
#include "input/capture.hpp"
#include "mirror/mirror.hpp"
#include "net/respond.hpp"
#include "say.hpp"
#include "stream/desk.hpp"
#include "stream/image_window.hpp"
#include "text.hpp"
#include "transfer/transfer.hpp"

namespace kiv::daemon {
namespace {

using channel::Role;

struct Connection {
    const StateRef& state;
    ChannelRef channel;
    std::string id;
    std::string name;  // stored name, escaped for log lines
    std::string stored_name;
};

void on_error(const Error& error, fmt::format_string<const std::string&, const std::string&> line,
              const Connection& c) {
    sayf(line, c.name, error.text());
}

// A file or set that may not come in is answered with the reason at its first message. What the
// sender streams after that is read and dropped until it hangs up: it reads the answer only once
// it has sent everything, and an unread connection closed under it would lose the answer.
void refuse_files(channel::Channel& channel, const std::string& reason) {
    channel.set_read_timeout(transfer::TIMEOUT);
    if (!channel.recv())
        return;
    (void)channel.send(channel::FileAck{false, reason});
    while (channel.recv()) {
    }
}

void serve_transfer(const Connection& c) {
    if (paused(*c.state)) {
        refuse_files(*c.channel, PAUSED);
        return sayf("o arquivo de {} foi recusado: {}", c.name, PAUSED);
    }
    auto path = transfer::receive(*c.channel, c.stored_name);
    if (!path)
        return on_error(path.error(), "falha ao receber arquivo de {}: {}", c);
    events::emit(events::FileReceived{c.stored_name, path->string()});
}

void refuse_pairing(const Connection&) {
    sayf("conexão recebida descartada: {}", "pedido de pareamento fora do modo de pareamento");
}

void serve_probe(const Connection& c) {
    if (auto done = net::respond(*c.channel, c.stored_name); !done)
        on_error(done.error(), "a medição de rede com {} falhou: {}", c);
}

void serve_stream(const Connection& c) {
    if (auto done = stream::receive::accept(c.channel, c.stored_name); !done)
        on_error(done.error(), "a imagem de {} não pôde ser mostrada: {}", c);
}

// A set offered while sharing is off is refused, so the earlier set stays and the sender hears
// that it did not arrive.
constexpr const char* CLIPBOARD_OFF = "a área de transferência está desligada neste dispositivo";

void serve_clipboard(const Connection& c) {
    if (!clipboard_enabled(*c.state)) {
        const char* reason = paused(*c.state) ? PAUSED : CLIPBOARD_OFF;
        refuse_files(*c.channel, reason);
        return sayf("o que {} copiou foi recusado: {}", c.name, reason);
    }
    auto content = clipsync::receive(*c.channel);
    if (!content)
        return on_error(content.error(), "o que {} copiou não chegou: {}", c);
    (void)c.state->clipboard_in.send(IncomingClip{c.stored_name, std::move(*content)});
}

void serve_drop(const Connection& c) {
    if (paused(*c.state)) {
        refuse_files(*c.channel, PAUSED);
        return sayf("os arquivos arrastados de {} foram recusados: {}", c.name, PAUSED);
    }
    std::optional<std::uint64_t> drag;
    auto paths = clipsync::receive_drop(*c.channel, clipsync::SET_TIMEOUT,
                                        [&] { drag = announced_drag(*c.state, c.id); });
    if (!paths)
        return on_error(paths.error(), "os arquivos arrastados de {} não chegaram: {}", c);
    take_dropped_set(*c.state, c.id, drag, std::move(*paths));
}

void serve_mirror(const Connection& c) {
    auto target = mirror_target(*c.state, c.id);
    if (auto done = mirror::serve(c.channel, c.id, c.stored_name, target); !done)
        on_error(done.error(), "a tela de {} não pôde ser mostrada: {}", c);
    events::emit(events::Changed{});
}

void serve_audio(const Connection& c) {
    if (auto done = audio::accept(c.channel, c.id, c.stored_name); !done)
        on_error(done.error(), "o som com {} parou: {}", c);
}

void serve_desk(const Connection& c) {
    bool super_host =
        c.state->super_hosts.with([&](const auto& set) { return set.contains(c.id); });
    if (!super_host) {
        (void)c.channel->send(
            channel::DeskBye{"este computador não está mandando as telas para você"});
        return;
    }
    if (auto done = stream::desk::serve(c.channel, c.stored_name); !done)
        on_error(done.error(), "a mesa remota com {} parou: {}", c);
}

}  // namespace

void dispatch(const StateRef& state, ChannelRef channel, Role role, const identity::Peer& peer) {
    Connection c{state, channel, peer.id, text::escape_control(peer.name), peer.name};
    switch (role) {
        case Role::Daemon:
            return serve(state, std::move(channel), peer.name);
        case Role::Transfer:
            return serve_transfer(c);
        case Role::Pair:
            return refuse_pairing(c);
        case Role::Probe:
            return serve_probe(c);
        case Role::Stream:
            return serve_stream(c);
        case Role::Clipboard:
            return serve_clipboard(c);
        case Role::Drop:
            return serve_drop(c);
        case Role::Mirror:
            return serve_mirror(c);
        case Role::Audio:
            return serve_audio(c);
        case Role::Desk:
            return serve_desk(c);
    }
}

std::optional<Rect> mirror_target(const State& state, const std::string& phone_id) {
    auto wanted = state.settings.with([&](const settings::Settings& s) {
        auto place = s.phone_screens.find(phone_id);
        if (place == s.phone_screens.end() || place->second.computer != state.own_id())
            return std::optional<std::uint32_t>();
        return place->second.monitor;
    });
    auto stored = state.monitors.get();
    auto monitors = stored ? std::move(*stored) : input::local_monitors();
    if (monitors.empty())
        return std::nullopt;
    auto numbers = input::monitor_numbers(monitors);
    for (std::size_t i = 0; wanted && i < monitors.size() && i < numbers.size(); ++i) {
        if (numbers[i] == *wanted)
            return monitors[i];
    }
    return monitors.front();
}

}  // namespace kiv::daemon
