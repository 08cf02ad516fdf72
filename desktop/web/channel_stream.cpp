#include "channel_stream.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "main_thread.hpp"

// The body: a GInputStream whose reads the pipe answers. It holds the pipe; WebKit holds it
// while the page's request lives, and its close (the request cancelled or done) ends the pipe.
struct TlChannelBody {
    GInputStream parent;
    std::shared_ptr<tessaloom::web::ChannelPipe>* pipe;
};
struct TlChannelBodyClass {
    GInputStreamClass parent;
};
G_DEFINE_TYPE(TlChannelBody, tl_channel_body, G_TYPE_INPUT_STREAM)

namespace {

tessaloom::web::ChannelPipe& pipe_of(GInputStream* stream) {
    return **reinterpret_cast<TlChannelBody*>(stream)->pipe;
}

void body_read_async(GInputStream* stream, void* buffer, gsize count, int,
                     GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
    pipe_of(stream).read(g_task_new(stream, cancellable, callback, data),
                         static_cast<std::uint8_t*>(buffer), count);
}

gboolean body_close(GInputStream* stream, GCancellable*, GError**) {
    pipe_of(stream).end();
    return TRUE;
}

void body_finalize(GObject* object) {
    delete reinterpret_cast<TlChannelBody*>(object)->pipe;
    G_OBJECT_CLASS(tl_channel_body_parent_class)->finalize(object);
}

}  // namespace

static void tl_channel_body_init(TlChannelBody* body) {
    body->pipe = nullptr;
}

static void tl_channel_body_class_init(TlChannelBodyClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = body_finalize;
    auto* stream = G_INPUT_STREAM_CLASS(klass);
    stream->read_async = body_read_async;
    stream->close_fn = body_close;
}

namespace tessaloom::web {

namespace {

constexpr std::size_t LENGTH_BYTES = 4;

std::vector<std::uint8_t> framed(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> out(LENGTH_BYTES + bytes.size());
    auto length = static_cast<std::uint32_t>(bytes.size());
    for (std::size_t i = 0; i < LENGTH_BYTES; ++i)
        out[i] = static_cast<std::uint8_t>(length >> (8 * (LENGTH_BYTES - 1 - i)));
    std::copy(bytes.begin(), bytes.end(), out.begin() + LENGTH_BYTES);
    return out;
}

}  // namespace

bool ChannelPipe::send(std::span<const std::uint8_t> bytes) {
    if (ended() || bytes.size() > std::numeric_limits<std::uint32_t>::max())
        return false;
    ++waiting_;
    on_main_thread([self = shared_from_this(), message = framed(bytes)]() mutable {
        self->push(std::move(message));
    });
    return true;
}

std::size_t ChannelPipe::waiting() const {
    return ended() ? 0 : waiting_.load();
}

void ChannelPipe::taken(std::size_t count) {
    // No more than were sent, whatever the page says.
    std::size_t now = waiting_.load();
    while (!waiting_.compare_exchange_weak(now, now - std::min(now, count))) {
    }
}

void ChannelPipe::end() {
    if (ended_.exchange(true))
        return;
    queued_.clear();
    front_given_ = 0;
    if (reading_)
        answer_read();
}

GInputStream* ChannelPipe::open() {
    if (std::exchange(opened_, true))
        return nullptr;
    auto* body = static_cast<TlChannelBody*>(g_object_new(tl_channel_body_get_type(), nullptr));
    body->pipe = new std::shared_ptr<ChannelPipe>(shared_from_this());
    return G_INPUT_STREAM(body);
}

void ChannelPipe::push(std::vector<std::uint8_t> message) {
    if (ended())
        return;
    queued_.push_back(std::move(message));
    if (reading_)
        answer_read();
}

void ChannelPipe::read(GTask* task, std::uint8_t* buffer, std::size_t count) {
    if (g_task_return_error_if_cancelled(task))
        return g_object_unref(task);
    reading_ = Reading{task, buffer, count, 0};
    if (!queued_.empty() || ended())
        return answer_read();
    // A read that waits is cancelled when the page goes.
    if (GCancellable* cancellable = g_task_get_cancellable(task))
        reading_->on_cancel =
            g_cancellable_connect(cancellable, G_CALLBACK(on_cancelled), this, nullptr);
}

void ChannelPipe::answer_read() {
    Reading read = *std::exchange(reading_, std::nullopt);
    if (read.on_cancel)
        g_cancellable_disconnect(g_task_get_cancellable(read.task), read.on_cancel);
    g_task_return_int(read.task, static_cast<gssize>(give(read.buffer, read.count)));
    g_object_unref(read.task);
}

std::size_t ChannelPipe::give(std::uint8_t* buffer, std::size_t count) {
    std::size_t given = 0;
    while (given < count && !queued_.empty()) {
        const auto& front = queued_.front();
        std::size_t n = std::min(count - given, front.size() - front_given_);
        std::memcpy(buffer + given, front.data() + front_given_, n);
        given += n;
        front_given_ += n;
        if (front_given_ == front.size()) {
            queued_.pop_front();
            front_given_ = 0;
        }
    }
    return given;
}

void ChannelPipe::on_cancelled(GCancellable*, gpointer self) {
    // Inside the cancellation: the handler may not be disconnected here, and runs only once.
    auto* pipe = static_cast<ChannelPipe*>(self);
    if (!pipe->reading_)
        return;
    GTask* task = std::exchange(pipe->reading_, std::nullopt)->task;
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "leitura cancelada");
    g_object_unref(task);
}

}  // namespace tessaloom::web
