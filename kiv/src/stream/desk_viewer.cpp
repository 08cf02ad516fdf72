#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "channel/channel.hpp"
#include "channel/desk_rules.hpp"
#include "channel/session_key.hpp"
#include "identity.hpp"
#include "net/addr.hpp"
#include "net/tcp.hpp"
#include "net/udp.hpp"
#include "peers.hpp"
#include "say.hpp"
#include "stream/desk.hpp"
#include "stream/receive.hpp"
#include "stream/vdisplay.hpp"
#include "stream/video_module.hpp"
#include "stream/wire.hpp"
#include "text.hpp"
#include "thread.hpp"
#include "video/nal.hpp"

namespace kiv::stream::desk {
namespace {

using namespace std::chrono_literals;

inline constexpr auto CONNECT_WAIT = 3s;
inline constexpr auto ANSWER_WAIT = 10s;
inline constexpr int CLOCK_PROBES = 12;
inline constexpr auto PROBE_PAUSE = 20ms;
inline constexpr auto VIEWER_UDP_TIMEOUT = 5ms;
inline constexpr std::size_t PARENT_READ = 64;

struct Connected {
    std::shared_ptr<channel::Channel> channel;
    std::string label;  // escaped for log lines and error texts
};

Result<Connected> connect(const identity::Identity& identity, const Direct& target) {
    const auto address = address_text(target.addr);
    auto socket = net::dial(target.addr.ip, target.addr.port, CONNECT_WAIT);
    if (!socket)
        return fail(std::move(socket.error()));
    auto channel = channel::Channel::handshake(std::move(*socket), identity.private_key, true);
    if (!channel)
        return fail(std::move(channel.error()));
    if ((*channel)->remote_key() != target.id)
        return fail(fmt::format("o computador em {} não é o pareado esperado", address));
    if (auto greeting = (*channel)->hello(identity.name, channel::Role::Desk); !greeting)
        return fail(std::move(greeting.error()));
    auto peer = identity::find_peer(target.id);
    return Connected{std::move(*channel), peer ? text::escape_control(peer->name) : address};
}

// The control message a receive gave, or "esperava mensagem de controle" for raw bytes.
Result<channel::Msg> control_message(Result<channel::Incoming> incoming) {
    if (!incoming)
        return fail(std::move(incoming.error()));
    auto* message = std::get_if<channel::Msg>(&*incoming);
    if (!message)
        return fail("esperava mensagem de controle");
    return std::move(*message);
}

struct Clock {
    std::int64_t offset = 0;
    std::uint64_t round_trip = 0;
};

Result<Clock> synchronise(channel::Channel& channel, const std::string& label) {
    std::vector<channel::ClockSample> samples;
    for (int probe = 0; probe < CLOCK_PROBES; ++probe) {
        const auto t0 = wall_us();
        (void)channel.send(channel::DeskTime{t0, 0});
        auto message = control_message(channel.recv());
        if (!message)
            return fail(std::move(message.error()));
        if (auto* bye = std::get_if<channel::DeskBye>(&*message))
            return fail(
                fmt::format("{} recusou a mesa: {}", label, text::escape_control(bye->reason)));
        auto* answer = std::get_if<channel::DeskTime>(&*message);
        if (!answer || answer->t0 != t0 || answer->t1 == 0)
            return fail(fmt::format("esperava DeskTime, veio {}", channel::variant(*message)));
        samples.push_back({t0, wall_us(), answer->t1});
        std::this_thread::sleep_for(PROBE_PAUSE);
    }
    Clock clock{channel::clock_offset(samples).value_or(0), UINT64_MAX};
    for (const auto& sample : samples)
        clock.round_trip = std::min(
            clock.round_trip, sample.received < sample.sent ? 0 : sample.received - sample.sent);
    return clock;
}

Result<channel::SessionKey> fresh_key() {
    std::array<std::uint8_t, 32> bytes{};
    if (::getentropy(bytes.data(), bytes.size()) != 0)
        return fail(fmt::format("sem fonte de números aleatórios: {}", errno_text(errno)));
    channel::SessionKey key(bytes);
    bytes.fill(0);
    return key;
}

struct Bound {
    channel::Socket socket;
    std::uint16_t port = 0;
};

Result<Bound> bind_viewer_socket() {
    auto socket = net::bind_udp();
    if (!socket)
        return fail(std::move(socket.error()));
    if (auto timeout = net::set_receive_timeout(socket->fd(), VIEWER_UDP_TIMEOUT); !timeout)
        return fail(std::move(timeout.error()));
    auto port = net::local_port(socket->fd());
    if (!port)
        return fail(std::move(port.error()));
    return Bound{std::move(*socket), *port};
}

Result<channel::DeskReady> await_ready(channel::Channel& channel, const std::string& label) {
    for (;;) {
        auto message = channel.recv_msg();
        if (!message)
            return fail(std::move(message.error()));
        if (std::holds_alternative<channel::Ping>(*message) ||
            std::holds_alternative<channel::Unknown>(*message))
            continue;
        if (auto* bye = std::get_if<channel::DeskBye>(&*message))
            return fail(
                fmt::format("{} não abriu a mesa: {}", label, text::escape_control(bye->reason)));
        if (auto* ready = std::get_if<channel::DeskReady>(&*message))
            return *ready;
        return fail(fmt::format("esperava DeskReady, veio {}", channel::variant(*message)));
    }
}

std::optional<channel::PixelSize> own_view() {
    auto pixels = vdisplay::main_display_pixels();
    if (!pixels)
        return std::nullopt;
    return channel::PixelSize{pixels->first, pixels->second};
}

// From the connected channel to the window's end.
Result<bool> run_desk(const OpenOptions& options, const Connected& connected) {
    auto& channel = *connected.channel;
    const auto& label = connected.label;
    channel.set_read_timeout(ANSWER_WAIT);
    auto clock = synchronise(channel, label);
    if (!clock)
        return fail(std::move(clock.error()));
    sayf(
        "relógio de {}: {:+.1f} ms em relação a este computador (ida e volta de {:.1f} ms na "
        "conexão)",
        label, double(clock->offset) / 1000, double(clock->round_trip) / 1000);
    auto key = fresh_key();
    if (!key)
        return fail(std::move(key.error()));
    auto bound = bind_viewer_socket();
    if (!bound)
        return fail(std::move(bound.error()));
    channel::DeskOpen request{options.monitor.value_or(0),
                              channel::session_key_hex(*key),
                              bound->port,
                              options.max_kbps,
                              options.fps,
                              accepted_codecs(),
                              "linux",
                              own_view()};
    if (auto sent = channel.send(request); !sent)
        return fail(std::move(sent.error()));
    auto ready = await_ready(channel, label);
    if (!ready)
        return fail(std::move(ready.error()));
    const auto name = text::escape_control(ready->name);
    sayf("mesa {}: {}x{} em {}, monitor em {},{} ({}x{}); {} monitor(es) lá", name, ready->width,
         ready->height, text::escape_control(ready->codec), ready->area.x, ready->area.y,
         ready->area.w, ready->area.h, ready->monitors);
    auto host = net::datagram_address(channel, ready->udp_port);
    if (!host)
        return fail(std::move(host.error()));

    auto [frames_out, frames_in] = chan::bounded<Bytes>(receive::FRAME_QUEUE);
    view::ViewOptions view;
    view.title = ready->name;
    view.statistics->set(ready->name);
    view.keyframe_flag->store(true);
    view.input = ForwardInput(ready->area, connected.channel);
    view.fullscreen = true;
    view.accessory = options.follow_parent;
    view.codec = video::codec_named(ready->codec).value_or(video::Codec::Hevc);
    auto receiving = std::make_shared<receive::ReceiveSetup>(
        receive::ReceiveSetup{std::move(frames_out), name, *host, view.statistics,
                              view.keyframe_flag, *key, clock->offset, std::move(bound->socket)});
    if (!spawn([receiving] { receive::receive_loop(std::move(*receiving)); }))
        panic("failed to spawn thread");
    channel.set_read_timeout(STREAM_READ_TIMEOUT);
    if (!spawn([channel = connected.channel] { watch_control(channel); }))
        panic("failed to spawn thread");
    if (!options.follow_parent)
        std::puts("mesa aberta em tela cheia. Super+Alt+W fecha esta.");

    auto shown = video_module::show(std::move(frames_in), std::move(view));
    if (!shown)
        return fail(std::move(shown.error()));
    sayf("mesa fechada: {} quadros mostrados, {} descartados, {} com erro", shown->shown,
         shown->dropped, shown->errors);
    if (shown->last_error)
        sayf("último erro do decodificador: {}", *shown->last_error);
    (void)channel.send(channel::DeskBye{"closed"});
    channel.shutdown();
    return !shown->closed_by_user;
}

}  // namespace

std::string address_text(const HostAddress& address) {
    const auto ip = channel::ip_text(address.ip);
    if (std::holds_alternative<in6_addr>(address.ip))
        return fmt::format("[{}]:{}", ip, address.port);
    return fmt::format("{}:{}", ip, address.port);
}

std::vector<std::string> accepted_codecs() {
    // Both decode here; a host without a hardware encoder spends far less on H.264.
    return {"h264", "hevc"};
}

void follow_parent() {
    std::array<char, PARENT_READ> piece{};
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, piece.data(), piece.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
    }
    say_flush();
    // exit() would run static destructors while the other threads still use them.
    ::_exit(1);
}

void watch_control(std::shared_ptr<channel::Channel> channel) {
    for (;;) {
        auto message = control_message(channel->recv());
        if (!message)
            return;
        if (auto* bye = std::get_if<channel::DeskBye>(&*message)) {
            sayf("o outro lado encerrou a mesa: {}", text::escape_control(bye->reason));
            return;
        }
        reply_time(*channel, *message);
    }
}

Result<bool> open(const OpenOptions& options) {
    if (options.follow_parent && !spawn(follow_parent))
        panic("failed to spawn thread");
    auto identity = identity::Identity::load_or_create();
    if (!identity)
        return fail(std::move(identity.error()));
    auto connected = connect(*identity, std::get<Direct>(options.target));
    if (!connected)
        return fail(std::move(connected.error()));
    return run_desk(options, *connected);
}

}  // namespace kiv::stream::desk
