// The source side: accepting Role Audio connections, answering call-backs, serving a listener,
// and handing listening over.
#include <netinet/ip.h>
#include <sys/socket.h>

#include <cmath>
#include <map>
#include <set>

#include "audio/activity.hpp"
#include "audio/clock.hpp"
#include "audio/output.hpp"
#include "audio/send.hpp"
#include "audio/service.hpp"
#include "channel/audio_rules.hpp"
#include "channel/channel.hpp"
#include "events.hpp"
#include "guarded.hpp"
#include "hex.hpp"
#include "net/addr.hpp"
#include "net/udp.hpp"
#include "say.hpp"
#include "text.hpp"
#include "thread.hpp"

namespace kiv::audio {
namespace {

constexpr int VOICE_TOS = 0xB8;
constexpr int VOICE_PRIORITY = 6;  // the nearest local counterpart of a voice service type

// The running source session of each listener, so that a listener's new session ends its older
// one and listening here ends them all.
struct Running {
    std::uint64_t serial;
    std::shared_ptr<std::atomic<bool>> stop;
    ChannelRef channel;
};
using RunningMap = std::multimap<std::string, Running>;
Guarded<RunningMap> running_sessions;
std::atomic<std::uint64_t> next_serial{0};

// Callers whose call-back thread still runs.
Guarded<std::set<std::string>> calling_back;

void end_running(Running& session) {
    *session.stop = true;
    session.channel->shutdown();
}

// Registered for the life of the session; an older session of the same listener ends.
class Registration {
  public:
    Registration(std::string name, std::shared_ptr<std::atomic<bool>> stop,
                 const ChannelRef& channel)
        : name_(std::move(name)), serial_(++next_serial) {
        running_sessions.with([&](RunningMap& sessions) {
            auto [first, last] = sessions.equal_range(name_);
            for (auto it = first; it != last; ++it)
                end_running(it->second);
            sessions.emplace(name_, Running{serial_, std::move(stop), channel});
        });
    }
    ~Registration() {
        running_sessions.with([&](RunningMap& sessions) {
            auto [first, last] = sessions.equal_range(name_);
            for (auto it = first; it != last; ++it)
                if (it->second.serial == serial_) {
                    sessions.erase(it);
                    break;
                }
        });
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

  private:
    std::string name_;
    std::uint64_t serial_;
};

Result<channel::Msg> first_message(channel::Channel& channel) {
    channel.set_read_timeout(limits().first_message_wait);
    auto incoming = channel.recv();
    if (!incoming)
        return std::unexpected(incoming.error());
    if (!std::holds_alternative<channel::Msg>(*incoming))
        return fail("esperava mensagem de controle");
    return std::get<channel::Msg>(std::move(*incoming));
}

Result<void> serve_listen(const ChannelRef& channel, std::string_view peer_name,
                          const channel::Msg& message) {
    if (const auto* listen = std::get_if<channel::AudioListen>(&message))
        return serve_source(channel, peer_name, listen->key, listen->udp_port, listen->mute);
    return fail(fmt::format("esperava AudioListen, veio {}", channel::msg_debug(message)));
}

Result<Capture> start_capture(bool mute, chan::Sender<Chunk> chunks) {
    // This computer plays only forwarded sound, and a capture of it would be sent back.
    if (open_outputs() > 0)
        return fail("este computador está tocando o som de outro; a captura não começa");
    auto capture = platform()->start_capture(mute, std::move(chunks));
    if (!capture)
        return capture;
    if (!std::isfinite(capture->rate) || capture->rate < 1.0)
        return fail(fmt::format("a captura informou uma taxa inválida ({})", capture->rate));
    return capture;
}

struct Network {
    channel::Socket socket;
    sockaddr_in destination{};
};

Result<Network> open_network(const channel::Channel& channel, std::uint16_t udp_port) {
    auto socket = net::bind_udp();
    if (!socket)
        return std::unexpected(socket.error());
    (void)::setsockopt(socket->fd(), IPPROTO_IP, IP_TOS, &VOICE_TOS, sizeof VOICE_TOS);
    (void)::setsockopt(socket->fd(), SOL_SOCKET, SO_PRIORITY, &VOICE_PRIORITY,
                       sizeof VOICE_PRIORITY);
    if (auto set = net::set_receive_timeout(socket->fd(), std::chrono::milliseconds(200)); !set)
        return std::unexpected(set.error());
    auto listener = net::datagram_address(channel, udp_port);
    if (!listener)
        return std::unexpected(listener.error());
    return Network{std::move(*socket), *listener};
}

Result<void> stream_to(const ChannelRef& channel, const std::string& name, const Network& network,
                       const noise::SecretKey& key, bool mute, Capture& capture,
                       chan::Receiver<Chunk>& captured) {
    auto port = net::local_port(network.socket.fd());
    if (!port)
        return std::unexpected(port.error());
    if (auto sent = channel->send(channel::audio_start(*port)); !sent)
        return sent;
    sayf("som: mandando o som deste computador para {}{}", name,
         mute ? " (alto-falantes daqui em silêncio)" : "");
    Mark sending(false, name);
    Flow flow{network.socket.fd(), network.destination, key,
              std::make_shared<std::atomic<bool>>(false),
              std::make_shared<std::atomic<std::uint64_t>>(mono_us())};
    Registration registration(name, flow.stop, channel);
    auto replies = spawn_joinable([flow] { feedback(flow); });
    if (!replies)
        panic("failed to spawn thread");
    channel->set_read_timeout(std::chrono::hours(24));
    if (!spawn([channel, stop = flow.stop] { watch_control(channel, stop); }))
        panic("failed to spawn thread");
    auto result = send_loop(captured, flow, capture.rate);
    *flow.stop = true;
    capture.stream.reset();
    replies->join();
    channel->shutdown();
    sayf("som: envio para {} encerrado", name);
    return result;
}

}  // namespace

Result<void> serve_source(const ChannelRef& channel, std::string_view peer_name,
                          std::string_view key_hex, std::uint16_t udp_port, bool mute) {
    noise::SecretKey key;
    if (!hex::decode_into(key_hex, {key.data(), key.size()}))
        return fail("chave de sessão inválida");
    const auto name = text::escape_control(peer_name);
    if (load_settings().listen)
        return channel->send(channel::AudioBye{
            "ele também está com o som ligado (tocando o som dos outros); desligue em um dos "
            "dois"});
    sayf("som: {} pediu o som deste computador.", name);
    auto [chunks, captured] = chan::bounded<Chunk>(CHUNK_QUEUE);
    auto capture = start_capture(mute, std::move(chunks));
    if (!capture)
        return channel->send(channel::AudioBye{full_text(capture.error())});
    auto network = open_network(*channel, udp_port);
    if (!network)
        return std::unexpected(network.error());
    return stream_to(channel, name, *network, key, mute, *capture, captured);
}

void end_source_sessions() {
    running_sessions.with([](RunningMap& sessions) {
        for (auto& [name, session] : sessions)
            end_running(session);
    });
}

Result<void> accept(const ChannelRef& channel, std::string_view peer_id,
                    std::string_view peer_name) {
    auto message = first_message(*channel);
    if (!message)
        return std::unexpected(message.error());
    if (!std::holds_alternative<channel::AudioCallback>(*message))
        return serve_listen(channel, peer_name, *message);
    std::lock_guard guard(PENDING_CALLS.lock);
    auto waiting = PENDING_CALLS.waiting.find(std::string(peer_id));
    if (waiting == PENDING_CALLS.waiting.end())
        return fail("ligação de volta que ninguém pediu");
    if (!waiting->second.send(channel)) {
        channel->shutdown();
        return fail("ligação de volta chegou tarde");
    }
    return {};
}

void call_received(Connector connector, std::string_view peer_name) {
    std::string name(peer_name);
    bool first =
        calling_back.with([&](std::set<std::string>& names) { return names.insert(name).second; });
    if (!first) {
        debugf("som: {} chamou de novo enquanto a ligação de volta corre",
               text::escape_control(name));
        return;
    }
    auto body = [connector = std::move(connector), name] {
        auto served = [&]() -> Result<void> {
            auto channel = connector();
            if (!channel)
                return std::unexpected(channel.error());
            if (auto sent = (*channel)->send(channel::AudioCallback{}); !sent)
                return sent;
            auto message = first_message(**channel);
            if (!message)
                return std::unexpected(message.error());
            return serve_listen(*channel, name, *message);
        }();
        calling_back.with([&](std::set<std::string>& names) { names.erase(name); });
        if (!served)
            sayf("som para {}: {}", text::escape_control(name), full_text(served.error()));
    };
    if (!spawn(std::move(body)))
        panic("failed to spawn thread");
}

void yield_to(std::string_view peer_name, std::uint64_t since) {
    auto sound = load_settings();
    if (!channel::audio_take_yields(sound.listen, sound.since, since))
        return;
    sound.listen = false;
    if (auto saved = save_settings(sound); !saved)
        sayf("som: não consegui desligar aqui: {}", full_text(saved.error()));
    else
        sayf("som: agora o som toca em {}; aqui ficou desligado", text::escape_control(peer_name));
    events::emit(events::Changed{});
}

}  // namespace kiv::audio
