#include "stream/gnome_screen.hpp"

#include <gio/gio.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gnome/remote_desktop.hpp"

namespace kiv::stream::capture::gnome {
namespace {

using namespace std::chrono_literals;
using kiv::gnome::Bus;
using kiv::gnome::Signal;

// A freshly started cast names its PipeWire node, and sends its first frame, at once even on a
// still screen; a loaded machine may take a few seconds.
constexpr auto START_WAIT = 10s;
constexpr std::uint32_t MAX_SIDE = 16384;
constexpr const char* STOPPED = "o compositor encerrou a gravação da tela";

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

// The formats asked for: 32-bit pixels blue first, any size, any rate.
const spa_pod* format_param(spa_pod_builder& b) {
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
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
    spa_pod_builder_rectangle(&b, 1920, 1080);
    spa_pod_builder_rectangle(&b, 1, 1);
    spa_pod_builder_rectangle(&b, MAX_SIDE, MAX_SIDE);
    spa_pod_builder_pop(&b, &choice);
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_framerate, 0);
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
    spa_pod_builder_fraction(&b, 60, 1);
    spa_pod_builder_fraction(&b, 0, 1);
    spa_pod_builder_fraction(&b, 1000, 1);
    spa_pod_builder_pop(&b, &choice);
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
        watch(*stream);
        auto started =
            bus_.call({kiv::gnome::SCREEN_CAST_NAME, session_, kiv::gnome::SCREEN_CAST_SESSION},
                      "Start", nullptr);
        if (!started)
            return fail(started.error());
        auto node = wait_for([&] { return exchange_.node.has_value(); });
        if (!node)
            return fail(node.error());
        if (auto connected = connect(*exchange_.node); !connected)
            return fail(connected.error());
        auto first = wait_for([&] { return exchange_.fresh; });
        if (!first)
            return fail(first.error());
        return {};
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

    Result<void> connect(std::uint32_t node) {
        init_pipewire();
        loop_ = pw_thread_loop_new("kiv-tela", nullptr);
        if (!loop_)
            return fail("o PipeWire não criou o seu laço");
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        if (!context_ || pw_thread_loop_start(loop_) < 0)
            return fail("o PipeWire não iniciou");
        pw_thread_loop_lock(loop_);
        auto connected = connect_locked(node);
        pw_thread_loop_unlock(loop_);
        return connected;
    }

    Result<void> connect_locked(std::uint32_t node) {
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
        const spa_pod* params[] = {format_param(b)};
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

}  // namespace

Result<std::unique_ptr<Screen>> open_screen(kiv::gnome::Compositor& compositor, input::Rect area) {
    auto monitors = compositor.monitors();
    if (!monitors)
        return fail("não consegui capturar a tela: o compositor GNOME não responde");
    auto monitor = kiv::gnome::monitor_at(*monitors, area);
    if (!monitor)
        return fail("não consegui capturar a tela: o monitor mudou");
    auto session = kiv::gnome::create_screen_cast(compositor.bus(), std::nullopt);
    if (!session)
        return fail("não consegui capturar a tela", session.error());
    auto screen = std::make_unique<PipeWireScreen>(compositor.bus(), *session);
    if (auto started = screen->start(monitor->connector); !started)
        return fail("não consegui capturar a tela", started.error());
    return std::unique_ptr<Screen>(std::move(screen));
}

}  // namespace kiv::stream::capture::gnome
