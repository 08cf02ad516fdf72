#include "stream/pipewire_screen.hpp"

#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

namespace kiv::stream::capture::pipewire {
namespace {

constexpr std::uint32_t MAX_SIDE = 16384;
constexpr const char* STOPPED = "o compositor encerrou a gravação da tela";

void init_pipewire() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// The formats asked for: 32-bit pixels blue first, any size and rate, or those of `fixed`.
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

}  // namespace

NodeScreen::~NodeScreen() {
    if (!loop_)
        return;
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

void NodeScreen::node_named(std::uint32_t node) {
    {
        std::lock_guard guard(lock_);
        node_ = node;
    }
    changed_.notify_all();
}

void NodeScreen::fail_with(std::string why) {
    {
        std::lock_guard guard(lock_);
        if (!failure_)
            failure_ = std::move(why);
    }
    changed_.notify_all();
}

Result<void> NodeScreen::read(const std::optional<Fixed>& fixed) {
    if (auto named = wait_for([&] { return node_.has_value(); }); !named)
        return named;
    return connect(*node_, fixed);
}

Result<void> NodeScreen::wait_first_frame() {
    return wait_for([&] { return fresh_; });
}

Result<void> NodeScreen::wait_streaming() {
    return wait_for([&] { return streaming_; });
}

Result<std::optional<Image>> NodeScreen::next(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, timeout, [&] { return fresh_ || failure_; });
    if (failure_)
        return fail(*failure_);
    if (!fresh_)
        return std::optional<Image>{};
    fresh_ = false;
    current_.swap(latest_);
    return std::optional<Image>{Image{current_.data(), stride_, width_, height_}};
}

template <class Ready>
Result<void> NodeScreen::wait_for(Ready ready) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, START_WAIT, [&] { return ready() || failure_.has_value(); });
    if (failure_)
        return fail(*failure_);
    if (!ready())
        return fail("o compositor não mandou a imagem do monitor a tempo");
    return {};
}

Result<void> NodeScreen::connect(std::uint32_t node, const std::optional<Fixed>& fixed) {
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

Result<void> NodeScreen::connect_locked(std::uint32_t node, const std::optional<Fixed>& fixed) {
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
            static_cast<NodeScreen*>(self)->on_state(state, error);
        };
        e.param_changed = [](void* self, std::uint32_t id, const spa_pod* param) {
            static_cast<NodeScreen*>(self)->on_param(id, param);
        };
        e.process = [](void* self) { static_cast<NodeScreen*>(self)->on_process(); };
        return e;
    }();
    pw_stream_add_listener(stream_, &stream_listener_, &events, this);
    std::uint8_t room[1024];
    spa_pod_builder b{};
    spa_pod_builder_init(&b, room, sizeof room);
    const spa_pod* params[] = {format_param(b, fixed)};
    if (pw_stream_connect(stream_, PW_DIRECTION_INPUT, node,
                          pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                          params, 1) < 0)
        return fail("o PipeWire não ligou o fluxo da tela");
    return {};
}

void NodeScreen::on_state(pw_stream_state state, const char* error) {
    if (state == PW_STREAM_STATE_STREAMING) {
        {
            std::lock_guard guard(lock_);
            streaming_ = true;
        }
        changed_.notify_all();
    } else if (state == PW_STREAM_STATE_ERROR)
        fail_with(error ? error : STOPPED);
    else if (state == PW_STREAM_STATE_UNCONNECTED)
        fail_with(STOPPED);
}

void NodeScreen::on_param(std::uint32_t id, const spa_pod* param) {
    if (id != SPA_PARAM_Format || !param)
        return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0)
        return;
    {
        std::lock_guard guard(lock_);
        width_ = info.size.width;
        height_ = info.size.height;
    }
    std::uint8_t room[256];
    spa_pod_builder b{};
    spa_pod_builder_init(&b, room, sizeof room);
    const spa_pod* params[] = {buffers_param(b)};
    pw_stream_update_params(stream_, params, 1);
}

// Keeps the newest frame; empty or damaged buffers (a pointer-only update) change nothing.
void NodeScreen::on_process() {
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

void NodeScreen::keep(const std::uint8_t* pixels, std::int32_t chunk_stride, std::uint32_t size) {
    {
        std::lock_guard guard(lock_);
        std::size_t stride = chunk_stride > 0 ? std::size_t(chunk_stride) : std::size_t(width_) * 4;
        std::size_t bytes = stride * height_;
        if (width_ == 0 || bytes > size)
            return;
        latest_.assign(pixels, pixels + bytes);
        stride_ = stride;
        fresh_ = true;
    }
    changed_.notify_all();
}

}  // namespace kiv::stream::capture::pipewire
