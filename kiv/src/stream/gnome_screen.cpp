#include "stream/gnome_screen.hpp"

#include <gio/gio.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "gnome/mirror.hpp"
#include "gnome/remote_desktop.hpp"

namespace kiv::stream::capture::gnome {
namespace {

using namespace std::chrono_literals;
using kiv::gnome::Bus;
using kiv::gnome::OwnVirtualMonitors;
using kiv::gnome::Signal;

// A freshly started cast names its PipeWire node, and sends its first frame, at once even on a
// still screen; a loaded machine may take a few seconds.
constexpr auto START_WAIT = 10s;
constexpr std::uint32_t MAX_SIDE = 16384;
constexpr const char* STOPPED = "o compositor encerrou a gravação da tela";
constexpr auto APPEAR_WAIT = 3s;
constexpr auto GONE_WAIT = 2s;
constexpr auto POLL = 50ms;
constexpr auto SETTLE = 600ms;

// The size and refresh rate a reader fixes for a virtual monitor.
struct Fixed {
    std::uint32_t width = 0, height = 0, refresh = 0;
};

// What the PipeWire thread hands the capture thread.
struct Exchange {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<std::uint32_t> node;  // the cast's PipeWire node, once the compositor named it
    std::vector<std::uint8_t> latest;   // the newest frame not yet handed over
    bool fresh = false;
    std::size_t stride = 0;
    std::uint32_t width = 0, height = 0;
    std::optional<std::string> failure;

    void fail_with(std::string why) {
        {
            std::lock_guard guard(lock);
            if (!failure)
                failure = std::move(why);
        }
        changed.notify_all();
    }
};

void init_pipewire() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// The formats asked for: 32-bit pixels blue first, any size and rate, or those of `fixed` (a
// virtual monitor takes its mode from them).
const spa_pod* format_param(spa_pod_builder& b, const std::optional<Fixed>& fixed) {
    spa_pod_frame object{}, choice{};
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_prop(&b, SPA_FORMAT_mediaType, 0);
    spa_pod_builder_id(&b, SPA_MEDIA_TYPE_video);
    spa_pod_builder_prop(&b, SPA_FORMAT_mediaSubtype, 0);
    spa_pod_builder_id(&b, SPA_MEDIA_SUBTYPE_raw);
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
    for (auto format : {SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA})
        spa_pod_builder_id(&b, format);
    spa_pod_builder_pop(&b, &choice);
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_size, 0);
    if (fixed) {
        spa_pod_builder_rectangle(&b, fixed->width, fixed->height);
    } else {
        spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
        spa_pod_builder_rectangle(&b, 1920, 1080);
        spa_pod_builder_rectangle(&b, 1, 1);
        spa_pod_builder_rectangle(&b, MAX_SIDE, MAX_SIDE);
        spa_pod_builder_pop(&b, &choice);
    }
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_framerate, 0);
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
    spa_pod_builder_fraction(&b, 60, 1);
    spa_pod_builder_fraction(&b, 0, 1);
    spa_pod_builder_fraction(&b, 1000, 1);
    spa_pod_builder_pop(&b, &choice);
    if (fixed) {
        spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_maxFramerate, 0);
        spa_pod_builder_fraction(&b, fixed->refresh, 1);
    }
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
}

// Buffers in memory this process can read: plain or shared memory, mapped by PipeWire.
const spa_pod* buffers_param(spa_pod_builder& b) {
    spa_pod_frame object{};
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
    spa_pod_builder_prop(&b, SPA_PARAM_BUFFERS_dataType, 0);
    spa_pod_builder_int(&b, (1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd));
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
}

class PipeWireScreen : public Screen {
  public:
    PipeWireScreen(Bus& bus, std::string session) : bus_(bus), session_(std::move(session)) {}

    ~PipeWireScreen() override {
        bus_.unlisten(listener_);
        if (loop_) {
            pw_thread_loop_lock(loop_);
            if (stream_)
                pw_stream_destroy(stream_);
            if (core_)
                pw_core_disconnect(core_);
            pw_thread_loop_unlock(loop_);
            pw_thread_loop_stop(loop_);
            if (context_)
                pw_context_destroy(context_);
            pw_thread_loop_destroy(loop_);
        }
        bus_.send({kiv::gnome::SCREEN_CAST_NAME, session_, kiv::gnome::SCREEN_CAST_SESSION}, "Stop",
                  nullptr);
    }

    // Records the monitor of `connector` and waits for its first frame.
    Result<void> start(const std::string& connector) {
        auto stream = kiv::gnome::record_monitor(bus_, session_, connector);
        if (!stream)
            return fail(stream.error());
        if (auto read = read_stream(*stream, std::nullopt); !read)
            return fail(read.error());
        return wait_for([&] { return exchange_.fresh; });
    }

    // Records a new virtual monitor of `fixed`'s size and rate; it shows once this returns.
    Result<void> start_virtual(const Fixed& fixed) {
        auto stream = kiv::gnome::record_virtual(bus_, session_);
        if (!stream)
            return fail(stream.error());
        return read_stream(*stream, fixed);
    }

    Result<std::optional<Image>> next(std::chrono::milliseconds timeout) override {
        std::unique_lock guard(exchange_.lock);
        exchange_.changed.wait_for(guard, timeout,
                                   [&] { return exchange_.fresh || exchange_.failure; });
        if (exchange_.failure)
            return fail(*exchange_.failure);
        if (!exchange_.fresh)
            return std::optional<Image>{};
        exchange_.fresh = false;
        current_.swap(exchange_.latest);
        return std::optional<Image>{
            Image{current_.data(), exchange_.stride, exchange_.width, exchange_.height}};
    }

  private:
    // Starts the cast and reads the stream at `stream_path` from its PipeWire node.
    Result<void> read_stream(const std::string& stream_path, const std::optional<Fixed>& fixed) {
        watch(stream_path);
        auto started =
            bus_.call({kiv::gnome::SCREEN_CAST_NAME, session_, kiv::gnome::SCREEN_CAST_SESSION},
                      "Start", nullptr);
        if (!started)
            return fail(started.error());
        auto node = wait_for([&] { return exchange_.node.has_value(); });
        if (!node)
            return fail(node.error());
        return connect(*exchange_.node, fixed);
    }

    // The stream's node id, and the end of the cast or of the compositor.
    void watch(const std::string& stream_path) {
        bus_.match("type='signal',sender='" + kiv::gnome::SCREEN_CAST_NAME +
                   "',member='PipeWireStreamAdded'");
        bus_.match(kiv::gnome::closed_rule(kiv::gnome::SCREEN_CAST_NAME));
        listener_ = bus_.listen([this, stream_path](const Signal& signal) {
            if (signal.path == stream_path && signal.member == "PipeWireStreamAdded" &&
                signal.body && g_variant_is_of_type(signal.body, G_VARIANT_TYPE("(u)"))) {
                std::uint32_t node = 0;
                g_variant_get(signal.body, "(u)", &node);
                {
                    std::lock_guard guard(exchange_.lock);
                    exchange_.node = node;
                }
                exchange_.changed.notify_all();
            } else if (kiv::gnome::is_closed_signal(signal, session_,
                                                    kiv::gnome::SCREEN_CAST_SESSION) ||
                       kiv::gnome::is_owner_change(signal, kiv::gnome::REMOTE_DESKTOP_NAME)) {
                exchange_.fail_with(STOPPED);
            }
        });
    }

    template <class Ready>
    Result<void> wait_for(Ready ready) {
        std::unique_lock guard(exchange_.lock);
        exchange_.changed.wait_for(guard, START_WAIT,
                                   [&] { return ready() || exchange_.failure.has_value(); });
        if (exchange_.failure)
            return fail(*exchange_.failure);
        if (!ready())
            return fail("o compositor não mandou a imagem do monitor a tempo");
        return {};
    }

    Result<void> connect(std::uint32_t node, const std::optional<Fixed>& fixed) {
        init_pipewire();
        loop_ = pw_thread_loop_new("kiv-tela", nullptr);
        if (!loop_)
            return fail("o PipeWire não criou o seu laço");
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        if (!context_ || pw_thread_loop_start(loop_) < 0)
            return fail("o PipeWire não iniciou");
        pw_thread_loop_lock(loop_);
        auto connected = connect_locked(node, fixed);
        pw_thread_loop_unlock(loop_);
        return connected;
    }

    Result<void> connect_locked(std::uint32_t node, const std::optional<Fixed>& fixed) {
        core_ = pw_context_connect(context_, nullptr, 0);
        if (!core_)
            return fail("o PipeWire não responde");
        stream_ = pw_stream_new(core_, "kiv-tela",
                                pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                  "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        if (!stream_)
            return fail("o PipeWire não criou o fluxo da tela");
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = [](void* self, pw_stream_state, pw_stream_state state,
                                 const char* error) {
                static_cast<PipeWireScreen*>(self)->on_state(state, error);
            };
            e.param_changed = [](void* self, std::uint32_t id, const spa_pod* param) {
                static_cast<PipeWireScreen*>(self)->on_param(id, param);
            };
            e.process = [](void* self) { static_cast<PipeWireScreen*>(self)->on_process(); };
            return e;
        }();
        pw_stream_add_listener(stream_, &stream_listener_, &events, this);
        std::uint8_t room[1024];
        spa_pod_builder b{};
        spa_pod_builder_init(&b, room, sizeof room);
        const spa_pod* params[] = {format_param(b, fixed)};
        if (pw_stream_connect(
                stream_, PW_DIRECTION_INPUT, node,
                pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params,
                1) < 0)
            return fail("o PipeWire não ligou o fluxo da tela");
        return {};
    }

    void on_state(pw_stream_state state, const char* error) {
        if (state == PW_STREAM_STATE_ERROR)
            exchange_.fail_with(error ? error : STOPPED);
        else if (state == PW_STREAM_STATE_UNCONNECTED)
            exchange_.fail_with(STOPPED);
    }

    void on_param(std::uint32_t id, const spa_pod* param) {
        if (id != SPA_PARAM_Format || !param)
            return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0)
            return;
        {
            std::lock_guard guard(exchange_.lock);
            exchange_.width = info.size.width;
            exchange_.height = info.size.height;
        }
        std::uint8_t room[256];
        spa_pod_builder b{};
        spa_pod_builder_init(&b, room, sizeof room);
        const spa_pod* params[] = {buffers_param(b)};
        pw_stream_update_params(stream_, params, 1);
    }

    // Keeps the newest frame; empty or damaged buffers (a pointer-only update) change nothing.
    void on_process() {
        pw_buffer* newest = nullptr;
        while (pw_buffer* b = pw_stream_dequeue_buffer(stream_)) {
            if (newest)
                pw_stream_queue_buffer(stream_, newest);
            newest = b;
        }
        if (!newest)
            return;
        const spa_data& d = newest->buffer->datas[0];
        if (d.data && d.chunk && d.chunk->size > 0 && !(d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED))
            keep(static_cast<const std::uint8_t*>(d.data) + d.chunk->offset, d.chunk->stride,
                 d.chunk->size);
        pw_stream_queue_buffer(stream_, newest);
    }

    void keep(const std::uint8_t* pixels, std::int32_t chunk_stride, std::uint32_t size) {
        {
            std::lock_guard guard(exchange_.lock);
            std::size_t stride =
                chunk_stride > 0 ? std::size_t(chunk_stride) : std::size_t(exchange_.width) * 4;
            std::size_t bytes = stride * exchange_.height;
            if (exchange_.width == 0 || bytes > size)
                return;
            exchange_.latest.assign(pixels, pixels + bytes);
            exchange_.stride = stride;
            exchange_.fresh = true;
        }
        exchange_.changed.notify_all();
    }

    Bus& bus_;
    const std::string session_;
    std::uint64_t listener_ = 0;
    Exchange exchange_;
    std::vector<std::uint8_t> current_;  // the frame handed over last
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook stream_listener_{};
};

// Reads the display configuration every 50 ms for up to `wait` until `find` answers something;
// its answer, or nothing.
template <class Find>
auto poll_state(Bus& bus, std::chrono::milliseconds wait, Find find)
    -> decltype(find(kiv::gnome::DisplayState{})) {
    for (auto end = std::chrono::steady_clock::now() + wait;; std::this_thread::sleep_for(POLL)) {
        if (auto state = kiv::gnome::read_display_state(bus))
            if (auto found = find(*state))
                return found;
        if (std::chrono::steady_clock::now() >= end)
            return std::nullopt;
    }
}

std::set<std::string> connectors_of(const kiv::gnome::DisplayState& state) {
    std::set<std::string> connectors;
    for (const auto& output : state.outputs)
        connectors.insert(output.connector);
    return connectors;
}

// The compositor's monitor whose area is `area`.
Result<kiv::gnome::Monitor> monitor_shown_at(kiv::gnome::Compositor& compositor,
                                             const input::Rect& area) {
    auto monitors = compositor.monitors();
    if (!monitors)
        return fail("o compositor GNOME não responde");
    auto monitor = kiv::gnome::monitor_at(*monitors, area);
    if (!monitor)
        return fail("o monitor mudou");
    return std::move(*monitor);
}

// The monitor of `connector`, recorded by a cast of its own.
Result<std::unique_ptr<Screen>> record(Bus& bus, const std::string& connector) {
    auto session = kiv::gnome::create_screen_cast(bus, std::nullopt);
    if (!session)
        return fail(session.error());
    auto screen = std::make_unique<PipeWireScreen>(bus, *session);
    if (auto started = screen->start(connector); !started)
        return fail(started.error());
    return std::unique_ptr<Screen>(std::move(screen));
}

// A virtual monitor, made by a cast of its own and shown by another: a cast of the mirroring
// monitor started once the mirroring is in place (the monitor's own cast began before and may go
// on sending what it showed then). Dropping it stops the casts, which removes the monitor, and
// waits a little for it to go: until then it still counts as this process's own.
class VirtualScreen : public Screen {
  public:
    VirtualScreen(Bus& bus, const std::string& session)
        : bus_(bus), cast_(std::make_unique<PipeWireScreen>(bus, session)) {}

    ~VirtualScreen() override {
        shown_.reset();
        cast_.reset();
        if (!connector_)
            return;
        auto gone = poll_state(bus_, GONE_WAIT, [&](const kiv::gnome::DisplayState& state) {
            return state.output(*connector_) ? std::nullopt : std::optional(true);
        });
        if (gone)
            OwnVirtualMonitors::process().removed(*connector_);
    }

    // Records the monitor and waits for its connector to show. One at a time in this process: a
    // new monitor is told from the others by being the one that appeared.
    Result<std::string> appear(const Fixed& fixed) {
        static std::mutex making;
        std::lock_guard guard(making);
        auto before = kiv::gnome::read_display_state(bus_);
        if (!before)
            return fail(before.error());
        auto shown = connectors_of(*before);
        OwnVirtualMonitors::process().making(shown);
        auto found = [&]() -> Result<std::string> {
            if (auto started = cast_->start_virtual(fixed); !started)
                return fail(started.error());
            return new_connector(shown);
        }();
        OwnVirtualMonitors::process().made(found ? std::optional(*found) : std::nullopt);
        if (found)
            connector_ = *found;
        return found;
    }

    // Shows the picture of the mirroring monitor `connector`.
    Result<void> show(const std::string& connector) {
        auto shown = record(bus_, connector);
        if (!shown)
            return fail(shown.error());
        shown_ = std::move(*shown);
        return {};
    }

    Result<std::optional<Image>> next(std::chrono::milliseconds timeout) override {
        return shown_->next(timeout);
    }

  private:
    Result<std::string> new_connector(const std::set<std::string>& shown) {
        auto found = poll_state(bus_, APPEAR_WAIT, [&](const kiv::gnome::DisplayState& state) {
            for (const auto& output : state.outputs)
                if (output.product == OwnVirtualMonitors::PRODUCT &&
                    !shown.contains(output.connector))
                    return std::optional(output.connector);
            return std::optional<std::string>();
        });
        if (!found)
            return fail("o monitor virtual não apareceu");
        return std::move(*found);
    }

    Bus& bus_;
    std::unique_ptr<PipeWireScreen> cast_;
    std::unique_ptr<Screen> shown_;
    std::optional<std::string> connector_;
};

class GnomeMaker : public vdisplay::Maker {
  public:
    explicit GnomeMaker(kiv::gnome::Compositor& compositor) : compositor_(compositor) {}

    Result<vdisplay::Made> make(const input::Rect& physical, std::uint32_t width,
                                std::uint32_t height, std::uint32_t refresh) override {
        auto& bus = compositor_.bus();
        auto monitor = monitor_shown_at(compositor_, physical);
        if (!monitor)
            return fail(monitor.error());
        // Checked first: a monitor that could not mirror it would only shuffle the desktop.
        auto state = kiv::gnome::read_display_state(bus);
        if (!state)
            return fail(state.error());
        if (!kiv::gnome::mode_of_size(*state, monitor->connector, width, height))
            return fail(fmt::format("o monitor {} não tem um modo de {}x{} para espelhar",
                                    monitor->connector, width, height));
        auto session = kiv::gnome::create_screen_cast(bus, std::nullopt);
        if (!session)
            return fail(session.error());
        auto screen = std::make_unique<VirtualScreen>(bus, *session);
        auto connector = screen->appear({width, height, refresh});
        if (!connector)
            return fail(connector.error());
        auto mirrored = kiv::gnome::mirror(bus, monitor->connector, *connector, width, height);
        if (!mirrored)
            return fail("o compositor recusou espelhar a tela", mirrored.error());
        // The compositor repaints the mirrored monitor's windows a moment after the change.
        std::this_thread::sleep_for(SETTLE);
        auto area = shown_area(bus, monitor->connector);
        if (!area)
            return fail(area.error());
        if (auto shown = screen->show(monitor->connector); !shown)
            return fail(shown.error());
        return vdisplay::Made{std::move(screen), *area};
    }

  private:
    // The area of the logical monitor `connector` shows in now.
    static Result<input::Rect> shown_area(Bus& bus, const std::string& connector) {
        auto state = kiv::gnome::read_display_state(bus);
        if (!state)
            return fail(state.error());
        for (const auto& m : kiv::gnome::monitors_of(*state))
            if (m.connector == connector)
                return m.area;
        return fail(fmt::format("o compositor não mostra mais o monitor {}", connector));
    }

    kiv::gnome::Compositor& compositor_;
};

}  // namespace

std::unique_ptr<vdisplay::Maker> virtual_monitor_maker(kiv::gnome::Compositor& compositor) {
    if (!compositor.bus().has_owner(kiv::gnome::SCREEN_CAST_NAME))
        return nullptr;
    return std::make_unique<GnomeMaker>(compositor);
}

Result<std::unique_ptr<Screen>> open_screen(kiv::gnome::Compositor& compositor, input::Rect area) {
    auto monitor = monitor_shown_at(compositor, area);
    if (!monitor)
        return fail("não consegui capturar a tela", monitor.error());
    auto screen = record(compositor.bus(), monitor->connector);
    if (!screen)
        return fail("não consegui capturar a tela", screen.error());
    return screen;
}

}  // namespace kiv::stream::capture::gnome
