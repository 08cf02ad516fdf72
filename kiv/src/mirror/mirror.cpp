#include "mirror/mirror.hpp"

#include <atomic>
#include <map>
#include <mutex>

#include "channel/channel.hpp"
#include "channel/mirror_rules.hpp"
#include "heap.hpp"
#include "say.hpp"
#include "text.hpp"
#include "thread.hpp"

namespace kiv::mirror {
namespace {

using ChannelPtr = std::shared_ptr<channel::Channel>;
using Clock = std::chrono::steady_clock;

// A keyframe costs the phone a burst of bytes and its encoder a moment: the requests to one
// phone, whoever makes them (the shell for a page that fell behind, the page for its decoder),
// go out at most once per this gap, the page's own spacing. One asked for sooner is dropped: the
// keyframe of the last request is on its way.
constexpr auto KEYFRAME_GAP = std::chrono::milliseconds(400);

struct Session {
    ChannelPtr channel;
    std::optional<Clock::time_point> keyframe_asked;
};

struct Sessions {
    std::mutex lock;
    std::map<std::string, Session, std::less<>> phones;
};

// Each phone's current session; one mutex, never held while a callback runs.
Sessions& SESSIONS() {
    static auto* sessions = new Sessions();
    return *sessions;
}

// Set once and never freed, so reading it needs no lock.
std::atomic<const Sink*> SINK{nullptr};

// Removes the phone's entry when it still holds `channel`; true when it did.
bool remove_if_current(std::string_view phone_id, const ChannelPtr& channel) {
    auto& sessions = SESSIONS();
    std::lock_guard guard(sessions.lock);
    auto entry = sessions.phones.find(phone_id);
    if (entry == sessions.phones.end() || entry->second.channel != channel)
        return false;
    sessions.phones.erase(entry);
    return true;
}

void register_session(const std::string& phone_id, const ChannelPtr& channel) {
    auto& sessions = SESSIONS();
    std::lock_guard guard(sessions.lock);
    auto& slot = sessions.phones[phone_id];
    if (slot.channel)
        slot.channel->shutdown();  // the older session ends and, no longer current, reports nothing
    slot = Session{channel, std::nullopt};
}

// Whether a keyframe request may go out now; if so, it counts as the session's last one.
bool keyframe_due(Session& session) {
    const auto now = Clock::now();
    if (session.keyframe_asked && now - *session.keyframe_asked < KEYFRAME_GAP)
        return false;
    session.keyframe_asked = now;
    return true;
}

Info screen(std::string_view id, std::string_view name, std::optional<Rect> target,
            std::uint32_t width, std::uint32_t height, std::uint32_t rotation, bool control) {
    return Info{std::string(id), std::string(name),
                target,          width,
                height,          channel::shown_rotation(rotation),
                control};
}

// Receives until the session ends; the reason it ended.
std::string run_session(channel::Channel& channel, std::string_view id, std::string_view name,
                        std::optional<Rect> target) {
    while (true) {
        auto incoming = channel.recv();
        if (!incoming)
            return "conexão encerrada: " + incoming.error().chain();
        if (auto* bytes = std::get_if<channel::Bytes>(&*incoming)) {
            if (channel::parse_phone_frame(*bytes))
                emit(Frame{std::string(id), std::move(*bytes)});
            continue;
        }
        const auto& message = std::get<channel::Msg>(*incoming);
        if (const auto* size = std::get_if<channel::MirrorSize>(&message))
            emit(Size{screen(id, name, target, size->width, size->height, size->rotation,
                             size->control)});
        else if (const auto* bye = std::get_if<channel::MirrorBye>(&message))
            return bye->reason;
    }
}

}  // namespace

bool set_sink(Sink sink) {
    auto* fresh = new Sink(std::move(sink));
    const Sink* none = nullptr;
    if (SINK.compare_exchange_strong(none, fresh))
        return true;
    delete fresh;
    return false;
}

void emit(Event event) {
    if (const Sink* sink = SINK.load())
        (*sink)(std::move(event));
}

Result<void> serve(const std::shared_ptr<channel::Channel>& channel, std::string_view peer_id,
                   std::string_view peer_name, std::optional<Rect> target, const Timing& timing) {
    channel->set_read_timeout(timing.silence);
    auto first = channel->recv();
    if (!first)
        return fail(first.error());
    const auto* message = std::get_if<channel::Msg>(&*first);
    if (!message)
        return fail("esperava mensagem de controle");
    if (std::holds_alternative<channel::MirrorBye>(*message))
        return {};
    const auto* hello = std::get_if<channel::MirrorHello>(message);
    if (!hello)
        return fail(fmt::format("esperava MirrorHello, veio {}", channel::variant(*message)));
    const auto name = text::escape_control(peer_name);
    if (auto refusal = channel::mirror_refusal(hello->codec, SINK.load() != nullptr)) {
        (void)channel->send(channel::MirrorBye{std::string(*refusal)});
        if (*refusal == "codec")
            return fail(fmt::format("{} mandou vídeo em {}; só H.264 é aceito", name,
                                    text::escape_control(hello->codec)));
        return fail(fmt::format("sem interface para mostrar a tela de {}", name));
    }
    const std::string id(peer_id);
    register_session(id, channel);
    if (auto ready = channel->send(channel::MirrorReady{}); !ready) {
        remove_if_current(id, channel);
        return fail(ready.error());
    }
    sayf("mostrando a tela de {} ({}x{}{})", name, hello->width, hello->height,
         hello->control ? ", com controle" : "");
    (void)spawn([channel, id, period = timing.ping] { keep_alive(channel, id, period); });
    emit(screen(id, peer_name, target, hello->width, hello->height, hello->rotation,
                hello->control));
    auto reason = run_session(*channel, id, peer_name, target);
    channel->shutdown();
    heap::give_back();
    if (remove_if_current(id, channel)) {
        sayf("tela de {} encerrada ({})", name, text::escape_control(reason));
        emit(End{id, reason});
    }
    return {};
}

void keep_alive(std::shared_ptr<channel::Channel> channel, std::string phone_id,
                std::chrono::milliseconds period) {
    while (true) {
        std::this_thread::sleep_for(period);
        bool current = [&] {
            auto& sessions = SESSIONS();
            std::lock_guard guard(sessions.lock);
            auto entry = sessions.phones.find(phone_id);
            return entry != sessions.phones.end() && entry->second.channel == channel;
        }();
        if (!current || !channel->send(channel::Ping{}))
            return;
    }
}

Result<void> control(std::string_view phone_id, const channel::Msg& message) {
    if (auto allowed = channel::check_mirror_control(message); !allowed)
        return allowed;
    const bool keyframe = std::holds_alternative<channel::MirrorKeyframe>(message);
    bool due = true;
    ChannelPtr channel = [&]() -> ChannelPtr {
        auto& sessions = SESSIONS();
        std::lock_guard guard(sessions.lock);
        auto entry = sessions.phones.find(phone_id);
        if (entry == sessions.phones.end())
            return nullptr;
        due = !keyframe || keyframe_due(entry->second);
        return entry->second.channel;
    }();
    if (!channel)
        return fail("a tela desse celular não está aberta");
    if (!due)
        return {};
    return channel->send(message);
}

void stop(std::string_view phone_id) {
    auto& sessions = SESSIONS();
    std::lock_guard guard(sessions.lock);
    auto entry = sessions.phones.find(phone_id);
    if (entry == sessions.phones.end())
        return;
    (void)entry->second.channel->send(channel::MirrorBye{"closed"});
    entry->second.channel->shutdown();
    sessions.phones.erase(entry);
}

std::vector<std::string> mirroring() {
    auto& sessions = SESSIONS();
    std::lock_guard guard(sessions.lock);
    std::vector<std::string> ids;
    for (const auto& [id, session] : sessions.phones)
        ids.push_back(id);
    return ids;
}

}  // namespace kiv::mirror
