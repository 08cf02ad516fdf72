// The listening side: the service thread that follows audio.json and keeps one listening session
// per connected computer, and the sessions themselves.
#include "audio/service.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <set>
#include <thread>

#include "audio/activity.hpp"
#include "audio/clock.hpp"
#include "audio/output.hpp"
#include "audio/send.hpp"
#include "channel/channel.hpp"
#include "hex.hpp"
#include "home.hpp"
#include "net/addr.hpp"
#include "net/udp.hpp"
#include "say.hpp"
#include "sealed/replay.hpp"
#include "text.hpp"
#include "thread.hpp"

namespace kiv::audio {
namespace {

using Clock = std::chrono::steady_clock;

struct Session {
    Guarded<ChannelRef> channel;
    std::atomic<bool> stop{false};
};
using SessionRef = std::shared_ptr<Session>;
using Sessions = Guarded<std::map<std::string, SessionRef>>;

struct Refused {
    std::string text;
};
struct Failed {
    Error error;
};
struct Done {};
using SessionEnd = std::variant<Done, Refused, Failed>;
using Report = std::pair<std::string, SessionEnd>;

// What identifies one save of audio.json: every save is a rename, so a new inode, and the size
// catches two saves within one tick of the file time.
struct FileStamp {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    ino_t inode = 0;
    off_t size = 0;
    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> settings_stamp() {
    struct stat info {};
    const auto path = identity::home() / "audio.json";
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileStamp{info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_ino, info.st_size};
}

// Why a session ended early; each carries its outcome.
using Ending = std::variant<Refused, Failed>;
template <class T>
using Step = std::expected<T, Ending>;

std::unexpected<Ending> failed(Error error) {
    return std::unexpected<Ending>(Failed{std::move(error)});
}

struct Peer {
    std::string id;
    std::string name;  // escaped for log lines
};

Step<ChannelRef> call_back(const Hooks& hooks, const Peer& peer, const Error& dial_error) {
    auto [sender, receiver] = chan::channel<ChannelRef>();
    {
        std::lock_guard guard(PENDING_CALLS.lock);
        PENDING_CALLS.waiting.insert_or_assign(peer.id, std::move(sender));
    }
    std::optional<ChannelRef> channel;
    Error call_error("o outro lado não ligou de volta");
    if (auto called = hooks.call(peer.id); !called) {
        call_error = called.error();
    } else if (auto got = receiver.recv_timeout(limits().call_back_wait)) {
        channel = std::move(*got);
    }
    {
        std::lock_guard guard(PENDING_CALLS.lock);
        PENDING_CALLS.waiting.erase(peer.id);
    }
    if (!channel)
        return failed(Error(fmt::format("{}; {}", full_text(dial_error), full_text(call_error))));
    return *channel;
}

Step<ChannelRef> get_channel(const Hooks& hooks, const Peer& peer) {
    auto dialled = hooks.connect(peer.id);
    if (dialled)
        return *dialled;
    return call_back(hooks, peer, dialled.error());
}

struct Udp {
    channel::Socket socket;
    std::uint16_t port = 0;
};

Step<Udp> open_udp() {
    auto socket = net::bind_udp();
    if (!socket)
        return failed(socket.error());
    if (auto set = net::set_receive_timeout(socket->fd(), std::chrono::milliseconds(50)); !set)
        return failed(set.error());
    auto port = net::local_port(socket->fd());
    if (!port)
        return failed(port.error());
    return Udp{std::move(*socket), *port};
}

// Waits for AudioStart; its port.
Step<std::uint16_t> await_start(channel::Channel& channel, const Peer& peer) {
    channel.set_read_timeout(limits().start_wait);
    for (;;) {
        auto incoming = channel.recv();
        if (!incoming)
            return failed(incoming.error());
        const auto* message = std::get_if<channel::Msg>(&*incoming);
        if (!message)
            return failed(Error("esperava mensagem de controle"));
        if (std::holds_alternative<channel::Ping>(*message) ||
            std::holds_alternative<channel::Unknown>(*message))
            continue;
        if (const auto* start = std::get_if<channel::AudioStart>(message))
            return start->udp_port;
        if (const auto* bye = std::get_if<channel::AudioBye>(message)) {
            channel.shutdown();
            return std::unexpected<Ending>(Refused{fmt::format("{} não mandou o som: {}", peer.name,
                                                               text::escape_control(bye->reason))});
        }
        return failed(Error(fmt::format("esperava AudioStart, veio {}",
                                        text::escape_control(channel::msg_debug(*message)))));
    }
}

class Listening {
  public:
    Listening(Peer peer, ChannelRef channel, Udp udp, sockaddr_in source,
              const noise::SecretKey& key, const Session& session)
        : peer_(std::move(peer)),
          channel_(std::move(channel)),
          udp_(std::move(udp)),
          source_(source),
          sealer_(key, wire::LISTENER),
          sound_(key, wire::SOURCE_SOUND),
          replies_(key, wire::SOURCE_REPLIES),
          session_(session) {}

    Result<void> open() {
        if (auto sent = send(wire::Opening{}); !sent)
            return sent;
        auto decoder = codec::new_decoder();
        if (!decoder)
            return std::unexpected(decoder.error());
        playout_ =
            std::make_shared<Guarded<playout::Playout>>(playout::Playout(std::move(*decoder)));
        measures_ = std::make_shared<Guarded<Measures>>();
        auto output = open_output(playout_, measures_);
        if (!output)
            return std::unexpected(output.error());
        output_ = std::move(*output);
        return {};
    }

    // Until stopped (Done) or one of the three failures.
    SessionEnd play() {
        sayf("som: tocando o som de {} em \"{}\" ({} Hz, {} canais)", peer_.name,
             text::escape_control(output_.device_name), output_.rate, output_.channels);
        Mark playing(true, peer_.name);
        channel_->set_read_timeout(std::chrono::hours(24));
        auto ended = std::make_shared<std::atomic<bool>>(false);
        if (!spawn([channel = channel_, ended] { watch_control(channel, ended); }))
            panic("failed to spawn thread");
        auto stats = ListenStats::open(peer_.name);
        const auto ping_every = limits().ping_every;
        const auto silence = limits().silence;
        auto last_ping = Clock::now() - std::chrono::seconds(1);
        last_heard_ = Clock::now();
        while (!session_.stop) {
            if (*ended)
                return Failed{Error(fmt::format("{} encerrou o envio do som", peer_.name))};
            if (*output_.failed)
                return Failed{Error(fmt::format("a saída de som \"{}\" falhou",
                                                text::escape_control(output_.device_name)))};
            if (Clock::now() - last_heard_ > silence)
                return Failed{Error(fmt::format("{} parou de responder", peer_.name))};
            if (Clock::now() - last_ping >= ping_every) {
                last_ping = Clock::now();
                (void)send(wire::Ping{mono_us()});
            }
            stats.tick(*playout_, *measures_, round_trips_);
            receive_one();
        }
        return Done{};
    }

    // The stream stops before the channel goes.
    void close() {
        output_.stream.reset();
        channel_->shutdown();
    }

  private:
    Result<void> send(const wire::Packet& packet) {
        auto datagram = wire::seal(sealer_, packet);
        if (::sendto(udp_.socket.fd(), datagram.data(), datagram.size(), MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&source_), sizeof source_) < 0)
            return fail(errno_text(errno));
        return {};
    }

    void receive_one() {
        std::uint8_t buffer[2048];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        auto got = ::recvfrom(udp_.socket.fd(), buffer, sizeof buffer, 0,
                              reinterpret_cast<sockaddr*>(&from), &length);
        if (got < 0 || !same_sender(from, source_))
            return;
        noise::ByteView bytes{buffer, static_cast<std::size_t>(got)};
        if (auto frame = wire::open_counted(sound_, bytes)) {
            if (sound_window_.accept(frame->counter))
                on_packet(frame->packet);
        } else if (auto reply = wire::open_counted(replies_, bytes)) {
            if (replies_window_.accept(reply->counter))
                on_packet(reply->packet);
        }
    }

    void on_packet(wire::Packet& packet) {
        if (auto* frame = std::get_if<wire::Frame>(&packet)) {
            last_heard_ = Clock::now();
            playout_->with([&](playout::Playout& buffer) {
                buffer.push(frame->sequence, frame->capture_us, std::move(frame->opus), mono_us());
            });
        } else if (const auto* pong = std::get_if<wire::Pong>(&packet)) {
            last_heard_ = Clock::now();
            const auto now = mono_us();
            const auto rtt = now > pong->ping_us ? now - pong->ping_us : 0;
            const auto middle = static_cast<std::int64_t>((pong->ping_us + now) / 2);
            push_rtt(round_trips_, rtt, static_cast<std::int64_t>(pong->source_us) - middle);
        }
    }

    Peer peer_;
    ChannelRef channel_;
    Udp udp_;
    sockaddr_in source_;
    wire::Sealer sealer_;
    wire::Opener sound_;
    wire::Opener replies_;
    sealed::ReplayWindow<> sound_window_;
    sealed::ReplayWindow<> replies_window_;
    const Session& session_;
    SharedPlayout playout_;
    SharedMeasures measures_;
    Output output_;
    RoundTrips round_trips_;
    Clock::time_point last_heard_;
};

SessionEnd listen_to(const Hooks& hooks, const Peer& peer, bool mute, Session& session) {
    auto channel = get_channel(hooks, peer);
    if (!channel)
        return std::visit([](auto ending) -> SessionEnd { return ending; }, channel.error());
    session.channel.set(*channel);
    if (session.stop) {
        (*channel)->shutdown();
        return Done{};
    }
    // An error after the channel came is no failure when the service stopped the session.
    auto stopped_or = [&](Ending ending) -> SessionEnd {
        if (std::holds_alternative<Failed>(ending) && session.stop)
            return Done{};
        return std::visit([](auto e) -> SessionEnd { return e; }, ending);
    };
    noise::SecretKey key;
    if (::getentropy(key.data(), key.size()) != 0)
        return stopped_or(Failed{Error(fmt::format("sorteio da chave: {}", errno_text(errno)))});
    auto udp = open_udp();
    if (!udp)
        return stopped_or(udp.error());
    const auto port = udp->port;
    if (auto sent = (*channel)->send(channel::AudioListen{hex::encode(key.view()), port, mute});
        !sent)
        return stopped_or(Failed{sent.error()});
    auto source_port = await_start(**channel, peer);
    if (!source_port)
        return stopped_or(source_port.error());
    auto source = net::datagram_address(**channel, *source_port);
    if (!source)
        return stopped_or(Failed{source.error()});
    Listening listening(peer, *channel, std::move(*udp), *source, key, session);
    if (auto opened = listening.open(); !opened) {
        listening.close();
        return stopped_or(Failed{opened.error()});
    }
    auto end = listening.play();
    listening.close();
    sayf("som de {} encerrado", peer.name);
    return end;
}

class Service {
  public:
    explicit Service(Hooks hooks) : Service(std::move(hooks), chan::channel<Report>()) {}

    [[noreturn]] void manage() {
        begin();
        for (;;) {
            check_settings();
            take_results();
            if (listen_)
                keep_sessions();
            std::this_thread::sleep_for(limits().settings_check);
        }
    }

  private:
    Service(Hooks hooks, std::pair<chan::Sender<Report>, chan::Receiver<Report>> results)
        : hooks_(std::move(hooks)),
          results_in_(std::move(results.first)),
          results_(std::move(results.second)) {}

    void begin() {
        platform()->clean_leftovers();
        auto sound = load_settings();
        stamp_ = settings_stamp();
        VOLUME = volume_thousandths(sound.volume);
        if (sound.listen) {
            say("som: este computador toca o som dos pareados (`kiv audio off` desliga)");
            if (sound.since == 0) {
                sound.since = now_ms();
                (void)save_settings(sound);
                stamp_ = settings_stamp();
            }
            end_source_sessions();
        }
        take(sound);
    }

    void take(const AudioSettings& sound) {
        listen_ = sound.listen;
        mute_ = sound.mute_source;
        since_ = sound.since;
    }

    void check_settings() {
        auto stamp = settings_stamp();
        if (stamp == stamp_)
            return;
        stamp_ = stamp;
        auto sound = load_settings();
        VOLUME = volume_thousandths(sound.volume);
        if (sound.listen == listen_ && sound.mute_source == mute_)
            return;
        if (listen_ && !sound.listen)
            say("som desligado");
        if (!listen_ && sound.listen) {
            say("som ligado: tocando aqui o som dos pareados conectados");
            end_source_sessions();
        }
        take(sound);
        announced_.clear();
        sessions_->with([](std::map<std::string, SessionRef>& map) {
            for (auto& [id, session] : map) {
                session->stop = true;
                if (auto channel = session->channel.get())
                    channel->shutdown();
            }
        });
        retry_at_.clear();
        last_refusal_.clear();
    }

    void take_results() {
        const auto now = Clock::now();
        while (auto report = results_.try_recv()) {
            auto& [id, end] = *report;
            if (std::holds_alternative<Done>(end)) {
                retry_at_[id] = now + limits().retry_after_done;
                continue;
            }
            retry_at_[id] = now + limits().retry_after_failure;
            if (const auto* refused = std::get_if<Refused>(&end)) {
                if (last_refusal_[id] != refused->text)
                    sayf("som: {}", refused->text);
                last_refusal_[id] = refused->text;
            } else {
                sayf("som interrompido: {}", full_text(std::get<Failed>(end).error));
            }
        }
    }

    void keep_sessions() {
        auto peers = hooks_.peers();
        std::set<std::string> listed;
        for (const auto& [id, name] : peers) {
            listed.insert(id);
            if (announced_.insert(id).second)
                (void)hooks_.take(id, since_);
        }
        std::erase_if(announced_, [&](const auto& id) { return !listed.contains(id); });
        const auto now = Clock::now();
        sessions_->with([&](std::map<std::string, SessionRef>& map) {
            for (const auto& [id, name] : peers) {
                if (map.contains(id))
                    continue;
                if (auto retry = retry_at_.find(id);
                    retry != retry_at_.end() && retry->second > now)
                    continue;
                auto session = std::make_shared<Session>();
                map.emplace(id, session);
                start_session({id, text::escape_control(name)}, session);
            }
        });
    }

    void start_session(Peer peer, const SessionRef& session) {
        auto body = [hooks = hooks_, peer = std::move(peer), mute = mute_, session,
                     sessions = sessions_, results = results_in_] {
            auto end = listen_to(hooks, peer, mute, *session);
            // Queued before the entry goes, so the service never sees the peer free without its
            // retry time.
            (void)results.send({peer.id, std::move(end)});
            sessions->with([&](std::map<std::string, SessionRef>& map) { map.erase(peer.id); });
        };
        if (!spawn(std::move(body)))
            panic("failed to spawn thread");
    }

    Hooks hooks_;
    bool listen_ = false;
    bool mute_ = false;
    std::uint64_t since_ = 0;
    std::optional<FileStamp> stamp_;
    std::shared_ptr<Sessions> sessions_ = std::make_shared<Sessions>();
    std::map<std::string, Clock::time_point> retry_at_;
    std::map<std::string, std::string> last_refusal_;
    std::set<std::string> announced_;
    chan::Sender<Report> results_in_;
    chan::Receiver<Report> results_;
};

}  // namespace

void start(Hooks hooks) {
    auto started = spawn([hooks = std::move(hooks)]() mutable {
        Service service(std::move(hooks));
        service.manage();
    });
    if (!started)
        panic("failed to spawn thread");
}

Result<AudioSettings> adjust(const Adjustment& change) {
    auto sound = load_settings();
    if (change.listen) {
        if (*change.listen && !sound.listen)
            sound.since = now_ms();
        sound.listen = *change.listen;
    }
    if (change.mute_source)
        sound.mute_source = *change.mute_source;
    if (change.volume)
        sound.volume = std::isnan(*change.volume)
                           ? 0.0f
                           : static_cast<float>(std::clamp(*change.volume, 0.0, 1.0));
    if (auto saved = save_settings(sound); !saved)
        return std::unexpected(saved.error());
    VOLUME = volume_thousandths(sound.volume);
    return sound;
}

}  // namespace kiv::audio
