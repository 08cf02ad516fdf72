#include "stream/desk_host.hpp"

#include <cstdlib>
#include <variant>

#include <fmt/format.h>

#include "channel/channel.hpp"
#include "channel/desk_rules.hpp"
#include "channel/session_key.hpp"
#include "heap.hpp"
#include "identity.hpp"
#include "input/geometry.hpp"
#include "input/inject.hpp"
#include "input/platform.hpp"
#include "input/shortcuts.hpp"
#include "net/addr.hpp"
#include "net/udp.hpp"
#include "say.hpp"
#include "stream/desk.hpp"
#include "stream/send.hpp"
#include "stream/video_module.hpp"
#include "stream/wire.hpp"
#include "text.hpp"
#include "thread.hpp"

namespace kiv::stream::desk {
namespace {

using namespace std::chrono_literals;
using input::InputEvent;

inline constexpr auto OPEN_WAIT = 20s;
inline constexpr auto HOST_UDP_TIMEOUT = 100ms;
inline constexpr std::uint64_t COUNT_LINE_EVERY = 500;

// The screen capture of the video module, loaded by the first desk.
CaptureStart& capture_start() {
    static CaptureStart start = [](auto&&... args) -> Result<capture::Capture::Started> {
        auto video = video_module::load();
        if (!video)
            return fail(video.error());
        return (*video)->start_capture(std::forward<decltype(args)>(args)...);
    };
    return start;
}

DeskRegister& running_desks() {
    static DeskRegister desks;
    return desks;
}

// Why keyboard and mouse cannot act on this computer, as a user reads it.
std::string no_control_reason() {
    if (std::getenv("KIV_NO_INPUT"))
        return "KIV_NO_INPUT está definida neste computador";
    return "não há tela X com XTest utilizável neste computador";
}

// The viewer's DeskOpen; nothing when it said DeskBye first.
Result<std::optional<channel::DeskOpen>> await_open(channel::Channel& channel) {
    for (;;) {
        auto incoming = channel.recv();
        if (!incoming)
            return fail(std::move(incoming.error()));
        auto* message = std::get_if<channel::Msg>(&*incoming);
        if (!message)
            return fail("esperava mensagem de controle");
        if (auto* open = std::get_if<channel::DeskOpen>(message))
            return *open;
        if (std::holds_alternative<channel::DeskBye>(*message))
            return std::nullopt;
        if (reply_time(channel, *message))
            continue;
        if (std::holds_alternative<channel::Ping>(*message) ||
            std::holds_alternative<channel::Unknown>(*message))
            continue;
        return fail(fmt::format("esperava DeskOpen, veio {}", channel::variant(*message)));
    }
}

std::string device_name() {
    auto identity = identity::Identity::load_or_create();
    return identity ? identity->name : std::string();
}

// Registers the desk for its whole life.
class Claim {
  public:
    Claim(std::string viewer_id, std::uint32_t monitor, DeskRegister::StopFlag stop)
        : viewer_id_(std::move(viewer_id)), monitor_(monitor), stop_(std::move(stop)) {
        running_desks().claim(viewer_id_, monitor_, stop_);
    }
    ~Claim() { running_desks().release(viewer_id_, monitor_, stop_); }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

  private:
    std::string viewer_id_;
    std::uint32_t monitor_;
    DeskRegister::StopFlag stop_;
};

// Everything after DeskOpen; `escaped` is the viewer's name for log lines.
Result<void> stream_desk(const std::shared_ptr<channel::Channel>& channel,
                         const channel::DeskOpen& open, const std::string& escaped) {
    auto codec = channel::choose_codec(open.codecs);
    if (!codec) {
        (void)channel->send(channel::DeskBye{channel::no_common_codec_reason(open.codecs)});
        return fail(channel::viewer_codecs_error(escaped, open.codecs));
    }
    auto key = channel::parse_session_key(open.key);
    if (!key)
        return fail(std::move(key.error()));
    const auto limits = channel::rate_limits(open.max_kbps);
    const auto fps = channel::desk_fps(open.fps);
    auto [frames_out, frames_in] = chan::channel<EncodedFrame>();

    auto stop = std::make_shared<std::atomic<bool>>(false);
    Claim claim(channel->remote_key(), open.monitor, stop);
    std::optional<capture::Size> view;
    if (open.view)
        view = capture::Size{open.view->width, open.view->height};
    auto started = capture_start()(open.monitor, fps, limits.start, *codec == "h264", view,
                                   std::move(frames_out));
    if (!started) {
        (void)channel->send(channel::DeskBye{started.error().chain()});
        return fail(std::move(started.error()));
    }

    auto udp = net::bind_udp();
    if (!udp)
        return fail(std::move(udp.error()));
    if (auto timeout = net::set_receive_timeout(udp->fd(), HOST_UDP_TIMEOUT); !timeout)
        return fail(std::move(timeout.error()));
    const auto name = channel::desk_name(device_name(), open.monitor);
    auto port = net::local_port(udp->fd());
    if (!port)
        return fail(std::move(port.error()));
    // Known before DeskReady, so a viewer this host cannot send to is never told the desk is open.
    auto viewer = net::datagram_address(*channel, open.udp_port);
    if (!viewer)
        return fail(std::move(viewer.error()));
    channel::DeskReady ready{
        *port, started->width, started->height, started->area, started->monitors, name, *codec};
    if (auto sent = channel->send(ready); !sent)
        return fail(std::move(sent.error()));
    sayf("mesa remota: mandando o monitor {} ({}x{}, {}) para {}", std::uint64_t{open.monitor} + 1,
         started->width, started->height, *codec, escaped);

    channel->set_read_timeout(STREAM_READ_TIMEOUT);
    if (!spawn([os = open.os, channel, escaped, stop] { input_loop(os, channel, escaped, stop); }))
        panic("failed to spawn thread");
    auto ended =
        send::transmit({std::move(started->source), std::move(frames_in),
                        std::make_shared<channel::Socket>(std::move(*udp)), *viewer, *key,
                        rate::Bounds{limits.floor, limits.ceiling, limits.start}, stop, escaped});
    (void)channel->send(channel::DeskBye{"fim"});
    channel->shutdown();
    sayf("mesa remota com {} encerrada: {}", escaped, ended ? *ended : ended.error().chain());
    if (!ended)
        return fail(std::move(ended.error()));
    return {};
}

// The injector of a desk, when keyboard and mouse may act here; logs why not otherwise.
std::optional<input::Injector> desk_injector() {
    auto& platform = input::platform();
    std::optional<input::Injector> injector;
    if (input::controllable_screen(platform))
        injector = input::Injector::create(platform);
    if (!injector)
        sayf("mesa remota: sem permissão para mexer o mouse e o teclado daqui ({})",
             no_control_reason());
    return injector;
}

// The translator's held keys go up first, then Leave lets go of what the injector holds.
void leave(input::Injector& injector, input::shortcuts::Translator& translator) {
    for (auto [usage, down] : translator.release_all())
        injector.handle(InputEvent{InputEvent::Key{usage, down}});
    injector.handle(InputEvent{InputEvent::Leave{}});
}

void inject(input::Injector& injector, input::shortcuts::Translator& translator,
            const InputEvent& event) {
    if (std::holds_alternative<InputEvent::Leave>(event.kind))
        return leave(injector, translator);
    if (auto* key = std::get_if<InputEvent::Key>(&event.kind)) {
        for (auto [usage, down] : translator.translate(key->hid, key->down))
            injector.handle(InputEvent{InputEvent::Key{usage, down}});
        return;
    }
    if (std::holds_alternative<InputEvent::Enter>(event.kind) ||
        std::holds_alternative<InputEvent::Move>(event.kind) ||
        std::holds_alternative<InputEvent::Button>(event.kind) ||
        std::holds_alternative<InputEvent::Scroll>(event.kind))
        injector.handle(event);
}

}  // namespace

#ifdef KIV_TEST_HOOKS
void use_capture_start(CaptureStart start) {
    capture_start() = std::move(start);
}
#endif

void DeskRegister::claim(const std::string& viewer_id, std::uint32_t monitor,
                         const StopFlag& stop) {
    desks_.with([&](std::map<Key, StopFlag>& desks) {
        auto& slot = desks[{viewer_id, monitor}];
        if (slot)
            slot->store(true);
        slot = stop;
    });
}

void DeskRegister::release(const std::string& viewer_id, std::uint32_t monitor,
                           const StopFlag& stop) {
    desks_.with([&](std::map<Key, StopFlag>& desks) {
        auto found = desks.find({viewer_id, monitor});
        if (found != desks.end() && found->second == stop)
            desks.erase(found);
    });
}

bool reply_time(channel::Channel& channel, const channel::Msg& message) {
    auto* probe = std::get_if<channel::DeskTime>(&message);
    if (!probe || probe->t1 != 0)
        return false;
    (void)channel.send(channel::DeskTime{probe->t0, wall_us()});
    return true;
}

void input_loop(std::string viewer_os, std::shared_ptr<channel::Channel> channel,
                std::string viewer_name, std::shared_ptr<std::atomic<bool>> stop) {
    auto injector = desk_injector();
    // Always translated to this build's own conventions, whatever the translation setting says.
    input::shortcuts::Translator translator(input::shortcuts::os_kind(viewer_os),
                                            input::shortcuts::OWN_OS_KIND);
    std::uint64_t count = 0;
    for (;;) {
        auto incoming = channel->recv();
        if (!incoming)
            break;
        auto* message = std::get_if<channel::Msg>(&*incoming);
        if (!message || std::holds_alternative<channel::DeskBye>(*message))
            break;
        if (reply_time(*channel, *message))
            continue;
        auto* input = std::get_if<channel::Input>(message);
        if (!input)
            continue;
        if (++count == 1 || count % COUNT_LINE_EVERY == 0)
            sayf("mesa remota: {} evento(s) de mouse e teclado recebidos de {}", count,
                 viewer_name);
        if (injector)
            inject(*injector, translator, input->event);
    }
    if (injector)
        leave(*injector, translator);
    stop->store(true);
    if (injector)
        injector->release_all();
}

Result<void> serve(const std::shared_ptr<channel::Channel>& channel, std::string_view viewer_name) {
    const auto escaped = text::escape_control(viewer_name);
    if (!input::controllable_screen())
        sayf("mesa remota: {} vai ver a tela, mas o mouse e o teclado não vão funcionar: {}",
             escaped, no_control_reason());
    channel->set_read_timeout(OPEN_WAIT);
    auto open = await_open(*channel);
    if (!open)
        return fail(std::move(open.error()));
    if (!*open)
        return {};
    heap::map_large_blocks();
    auto served = stream_desk(channel, **open, escaped);
    heap::give_back();
    return served;
}

}  // namespace kiv::stream::desk
