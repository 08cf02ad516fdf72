#include "audio/pulse.hpp"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>

#include "audio/clock.hpp"
#include "audio/output_buffer.hpp"
#include "say.hpp"

namespace kiv::audio::pulse {
namespace {

constexpr std::string_view MUTE_PREFIX = "kiv_mute_";
constexpr const char* RESTORE_KEY = "kiv.restore";
constexpr std::uint32_t NO_PREBUFFER = 0;
constexpr auto SERVER_CHOOSES = static_cast<std::uint32_t>(-1);
// The capture's fragment adds its length to the delay of forwarded sound and to the jitter the
// playout buffer waits for.
constexpr std::size_t CAPTURE_FRAMES = 128;

// A connected context on its own threaded main loop. Every call into libpulse from outside the
// loop's thread holds the loop's lock (Locked).
class Connection {
  public:
    static Result<std::unique_ptr<Connection>> open(const char* purpose) {
        auto connection = std::unique_ptr<Connection>(new Connection());
        connection->loop_ = pa_threaded_mainloop_new();
        if (!connection->loop_)
            return fail("o PulseAudio não criou o laço principal");
        auto* api = pa_threaded_mainloop_get_api(connection->loop_);
        connection->context_ = pa_context_new(api, purpose);
        if (!connection->context_)
            return fail("o PulseAudio não criou o contexto");
        pa_context_set_state_callback(connection->context_, &Connection::on_state,
                                      connection.get());
        if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return fail(fmt::format("conectando ao PulseAudio: {}", connection->error()));
        if (pa_threaded_mainloop_start(connection->loop_) < 0)
            return fail("o laço do PulseAudio não começou");
        pa_threaded_mainloop_lock(connection->loop_);
        for (;;) {
            auto state = pa_context_get_state(connection->context_);
            if (state == PA_CONTEXT_READY)
                break;
            if (!PA_CONTEXT_IS_GOOD(state)) {
                auto text = connection->error();
                pa_threaded_mainloop_unlock(connection->loop_);
                return fail(fmt::format("conectando ao PulseAudio: {}", text));
            }
            pa_threaded_mainloop_wait(connection->loop_);
        }
        pa_threaded_mainloop_unlock(connection->loop_);
        return connection;
    }

    ~Connection() {
        if (loop_)
            pa_threaded_mainloop_stop(loop_);
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_)
            pa_threaded_mainloop_free(loop_);
    }

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }
    std::string error() const { return pa_strerror(pa_context_errno(context_)); }
    void signal() { pa_threaded_mainloop_signal(loop_, 0); }

    // Runs an operation to its end; the loop's lock is held by the caller.
    void wait(pa_operation* operation) {
        if (!operation)
            return;
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
            pa_threaded_mainloop_wait(loop_);
        pa_operation_unref(operation);
    }

  private:
    Connection() = default;
    static void on_state(pa_context*, void* self) { static_cast<Connection*>(self)->signal(); }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

class Locked {
  public:
    explicit Locked(Connection& connection) : loop_(connection.loop()) {
        pa_threaded_mainloop_lock(loop_);
    }
    ~Locked() { pa_threaded_mainloop_unlock(loop_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

  private:
    pa_threaded_mainloop* loop_;
};

// A list query: `each` is called for every entry on the loop's thread.
template <class Info>
struct Query {
    Connection* connection;
    std::function<void(const Info&)> each;
    static void on_item(pa_context*, const Info* info, int eol, void* self) {
        auto* query = static_cast<Query*>(self);
        if (eol == 0 && info)
            query->each(*info);
        if (eol != 0)
            query->connection->signal();
    }
};

struct Sink {
    std::uint32_t index = 0;
    std::string name;
    std::string description;
    std::string monitor;
    pa_sample_spec sample_format{};
    std::string restore;  // for a mute sink: the default sink it replaced
};

Sink sink_of(const pa_sink_info& info) {
    const char* restore = pa_proplist_gets(info.proplist, RESTORE_KEY);
    return {info.index,
            info.name ? info.name : "",
            info.description ? info.description : "",
            info.monitor_source_name ? info.monitor_source_name : "",
            info.sample_spec,
            restore ? restore : ""};
}

std::vector<Sink> sinks(Connection& connection) {
    std::vector<Sink> found;
    Query<pa_sink_info> query{&connection,
                              [&](const pa_sink_info& info) { found.push_back(sink_of(info)); }};
    connection.wait(
        pa_context_get_sink_info_list(connection.context(), &Query<pa_sink_info>::on_item, &query));
    return found;
}

std::string default_sink(Connection& connection) {
    std::string name;
    auto on_info = [](pa_context*, const pa_server_info* info, void* self) {
        auto* pair = static_cast<std::pair<std::string*, Connection*>*>(self);
        if (info && info->default_sink_name)
            *pair->first = info->default_sink_name;
        pair->second->signal();
    };
    std::pair<std::string*, Connection*> target{&name, &connection};
    connection.wait(pa_context_get_server_info(connection.context(), on_info, &target));
    return name;
}

std::optional<Sink> sink_named(Connection& connection, const std::string& name) {
    for (auto& sink : sinks(connection))
        if (sink.name == name)
            return sink;
    return std::nullopt;
}

std::string display_name(const Sink& sink) {
    return fmt::format("{} ({})", sink.description, sink.name);
}

void on_success(pa_context*, int, void* self) {
    static_cast<Connection*>(self)->signal();
}

// A playback stream of another process (or of the server itself).
bool foreign(const pa_sink_input_info& info) {
    const char* pid = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID);
    return !pid || std::to_string(::getpid()) != pid;
}

// The playback streams of other processes, with the sink each plays on.
std::vector<std::pair<std::uint32_t, std::uint32_t>> foreign_inputs(Connection& connection) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
    Query<pa_sink_input_info> query{&connection, [&](const pa_sink_input_info& info) {
                                        if (foreign(info))
                                            found.emplace_back(info.index, info.sink);
                                    }};
    connection.wait(pa_context_get_sink_input_info_list(
        connection.context(), &Query<pa_sink_input_info>::on_item, &query));
    return found;
}

void move_inputs(Connection& connection, std::uint32_t from, const std::string& to) {
    for (auto [input, sink] : foreign_inputs(connection))
        if (sink == from)
            connection.wait(pa_context_move_sink_input_by_name(
                connection.context(), input, to.c_str(), on_success, &connection));
}

// Restores the default sink, moves back what a mute sink holds and unloads the mute sink. The
// default goes first: a stream that starts meanwhile lands on the speakers rather than on a sink
// about to go.
void undo_mute(Connection& connection, const Sink& mute, std::uint32_t module) {
    if (default_sink(connection) == mute.name && !mute.restore.empty())
        connection.wait(pa_context_set_default_sink(connection.context(), mute.restore.c_str(),
                                                    on_success, &connection));
    move_inputs(connection, mute.index, mute.restore);
    connection.wait(
        pa_context_unload_module(connection.context(), module, on_success, &connection));
}

std::uint32_t module_of(Connection& connection, const std::string& sink_name) {
    std::uint32_t owner = PA_INVALID_INDEX;
    Query<pa_sink_info> query{&connection, [&](const pa_sink_info& info) {
                                  if (info.name && sink_name == info.name)
                                      owner = info.owner_module;
                              }};
    connection.wait(
        pa_context_get_sink_info_list(connection.context(), &Query<pa_sink_info>::on_item, &query));
    return owner;
}

// While it lives every other program plays into a private null sink, the default for new
// streams, so the speakers are silent and that sink's monitor carries everything. A stream that
// starts on the speakers by name meanwhile is moved there as well.
class Mute {
  public:
    static Result<std::unique_ptr<Mute>> start(Connection& connection,
                                               const std::string& speakers) {
        const auto name = fmt::format("{}{}", MUTE_PREFIX, ::getpid());
        const auto arguments =
            fmt::format("sink_name={} sink_properties='{}={} device.description=kiv-silencio'",
                        name, RESTORE_KEY, speakers);
        std::uint32_t module = PA_INVALID_INDEX;
        auto on_loaded = [](pa_context* context, std::uint32_t index, void* self) {
            auto* pair = static_cast<std::pair<std::uint32_t*, pa_threaded_mainloop*>*>(self);
            *pair->first = index;
            (void)context;
            pa_threaded_mainloop_signal(pair->second, 0);
        };
        std::pair<std::uint32_t*, pa_threaded_mainloop*> target{&module, connection.loop()};
        connection.wait(pa_context_load_module(connection.context(), "module-null-sink",
                                               arguments.c_str(), on_loaded, &target));
        if (module == PA_INVALID_INDEX)
            return fail(fmt::format("o PulseAudio não criou a saída muda: {}", connection.error()));
        auto sink = sink_named(connection, name);
        if (!sink) {
            connection.wait(
                pa_context_unload_module(connection.context(), module, on_success, &connection));
            return fail("o PulseAudio não mostrou a saída muda");
        }
        sink->restore = speakers;
        auto speaker_sink = sink_named(connection, speakers);
        auto mute = std::unique_ptr<Mute>(new Mute(
            connection, *sink, module, speaker_sink ? speaker_sink->index : PA_INVALID_INDEX));
        // Watching before moving: a stream that starts in between is taken by one or the other.
        mute->take_new_streams();
        connection.wait(pa_context_set_default_sink(connection.context(), name.c_str(), on_success,
                                                    &connection));
        if (speaker_sink)
            move_inputs(connection, speaker_sink->index, name);
        return mute;
    }
    ~Mute() {
        pa_context_set_subscribe_callback(connection_.context(), nullptr, nullptr);
        // Answers to queries already sent still reach on_new_stream (the server answers in
        // order, so before undo_mute's own); from now on they move nothing.
        undoing_ = true;
        undo_mute(connection_, sink_, module_);
    }
    const Sink& sink() const { return sink_; }

  private:
    Mute(Connection& connection, Sink sink, std::uint32_t module, std::uint32_t speakers)
        : connection_(connection), sink_(std::move(sink)), module_(module), speakers_(speakers) {}

    void take_new_streams() {
        pa_context_set_subscribe_callback(connection_.context(), &Mute::on_event, this);
        connection_.wait(pa_context_subscribe(
            connection_.context(), PA_SUBSCRIPTION_MASK_SINK_INPUT, on_success, &connection_));
    }

    static void on_event(pa_context* context, pa_subscription_event_type_t type,
                         std::uint32_t index, void* self) {
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT ||
            (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_NEW)
            return;
        if (auto* operation =
                pa_context_get_sink_input_info(context, index, &Mute::on_new_stream, self))
            pa_operation_unref(operation);
    }

    static void on_new_stream(pa_context* context, const pa_sink_input_info* info, int eol,
                              void* self) {
        auto* me = static_cast<Mute*>(self);
        if (eol != 0 || !info || me->undoing_ || info->sink != me->speakers_ || !foreign(*info))
            return;
        if (auto* operation = pa_context_move_sink_input_by_index(
                context, info->index, me->sink_.index, nullptr, nullptr))
            pa_operation_unref(operation);
    }

    Connection& connection_;
    Sink sink_;
    std::uint32_t module_;
    std::uint32_t speakers_;  // the sink index of the speakers
    bool undoing_ = false;    // read and written under the loop's lock
};

// An output buffer of `length_us` without prebuffering: after an underrun the server's default
// waits for a full buffer before it plays on, and every such wait adds its length to the delay for
// good (the stream is then read slower than real time). With none the stream keeps time and what
// comes too late is dropped by the server.
pa_buffer_attr playback_buffer(std::uint64_t length_us, const pa_sample_spec& sample_format) {
    return {SERVER_CHOOSES, static_cast<std::uint32_t>(pa_usec_to_bytes(length_us, &sample_format)),
            NO_PREBUFFER, SERVER_CHOOSES, SERVER_CHOOSES};
}

std::uint64_t latency_of(pa_stream* stream) {
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream, &latency, &negative) != 0 || negative)
        return 0;
    return latency;
}

// One playback or record stream on its own connection.
class PulseStream : public Stream {
  public:
    PulseStream(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
    ~PulseStream() override {
        {
            Locked lock(*connection_);
            closing_ = true;
            pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
            if (stream_) {
                // No callback may reach this object once it is going.
                pa_stream_set_state_callback(stream_, nullptr, nullptr);
                pa_stream_set_write_callback(stream_, nullptr, nullptr);
                pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
                pa_stream_set_read_callback(stream_, nullptr, nullptr);
                pa_stream_disconnect(stream_);
                pa_stream_unref(stream_);
            }
            mute_.reset();
        }
        connection_.reset();
        // The send loop learns that the capture ended.
        chunks_.reset();
    }

    Result<void> play(const Sink& sink, const StreamFormat& format, bool follows_default,
                      Render render, StreamFailed failed, BufferReport buffered) {
        Locked lock(*connection_);
        render_ = std::move(render);
        failed_ = std::move(failed);
        buffered_ = std::move(buffered);
        format_ = format;
        if (follows_default) {
            watched_default_ = sink.name;
            pa_context_set_subscribe_callback(connection_->context(), &PulseStream::on_event, this);
            connection_->wait(pa_context_subscribe(connection_->context(),
                                                   PA_SUBSCRIPTION_MASK_SERVER, on_success,
                                                   connection_.get()));
        }
        sample_format_ = {
            format.format == SampleFormat::S16 ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE, format.rate,
            static_cast<std::uint8_t>(format.channels)};
        if (!create(sample_format_, "som encaminhado"))
            return fail(connection_->error());
        pa_stream_set_write_callback(stream_, &PulseStream::on_write, this);
        pa_stream_set_underflow_callback(stream_, &PulseStream::on_underflow, this);
        buffer_.emplace();
        auto attr = playback_buffer(buffer_->length_us(), sample_format_);
        if (pa_stream_connect_playback(stream_, sink.name.c_str(), &attr, flags(), nullptr,
                                       nullptr) < 0)
            return fail(connection_->error());
        if (auto playing = ready(); !playing)
            return playing;
        report_buffer(false);
        return {};
    }

    Result<double> record(bool mute, chan::Sender<Chunk> chunks) {
        Locked lock(*connection_);
        chunks_ = std::move(chunks);
        auto speakers = default_sink(*connection_);
        if (speakers.empty())
            return fail("o PulseAudio não tem saída padrão para capturar");
        auto sink = sink_named(*connection_, speakers);
        if (!sink)
            return fail(fmt::format("o PulseAudio não mostrou a saída {}", speakers));
        if (mute) {
            auto silenced = Mute::start(*connection_, speakers);
            if (!silenced)
                return std::unexpected(silenced.error());
            mute_ = std::move(*silenced);
            sink = mute_->sink();
        }
        channels_ = std::max<unsigned>(sink->sample_format.channels, 1);
        pa_sample_spec sample_format{PA_SAMPLE_FLOAT32NE, sink->sample_format.rate,
                                     static_cast<std::uint8_t>(channels_)};
        if (!create(sample_format, "captura do som"))
            return fail(fmt::format("o PulseAudio não criou a captura: {}", connection_->error()));
        pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
        pa_buffer_attr attr{SERVER_CHOOSES, SERVER_CHOOSES, SERVER_CHOOSES, SERVER_CHOOSES,
                            static_cast<std::uint32_t>(CAPTURE_FRAMES * channels_ * sizeof(float))};
        if (pa_stream_connect_record(stream_, sink->monitor.c_str(), &attr, flags()) < 0)
            return fail(fmt::format("o PulseAudio não ligou a captura: {}", connection_->error()));
        if (auto started = ready(); !started)
            return fail(fmt::format("a captura do som não começou: {}", started.error().text()));
        return static_cast<double>(sink->sample_format.rate);
    }

  private:
    static pa_stream_flags_t flags() {
        return static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                              PA_STREAM_AUTO_TIMING_UPDATE |
                                              PA_STREAM_INTERPOLATE_TIMING);
    }

    bool create(const pa_sample_spec& sample_format, const char* name) {
        pa_channel_map map;
        pa_channel_map_init_extend(&map, sample_format.channels, PA_CHANNEL_MAP_DEFAULT);
        stream_ = pa_stream_new(connection_->context(), name, &sample_format, &map);
        if (!stream_)
            return false;
        pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
        return true;
    }

    Result<void> ready() {
        for (;;) {
            auto state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY)
                return {};
            if (!PA_STREAM_IS_GOOD(state))
                return fail(connection_->error());
            pa_threaded_mainloop_wait(connection_->loop());
        }
    }

    void fail_once(const std::string& text) {
        if (closing_ || reported_.exchange(true))
            return;
        if (failed_)
            failed_(text);
        chunks_.reset();
    }

    static void on_state(pa_stream* stream, void* self) {
        auto* me = static_cast<PulseStream*>(self);
        auto state = pa_stream_get_state(stream);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
            me->fail_once(state == PA_STREAM_FAILED ? me->connection_->error()
                                                    : "o fluxo terminou");
        me->connection_->signal();
    }

    static void on_event(pa_context* context, pa_subscription_event_type_t, std::uint32_t,
                         void* self) {
        auto* me = static_cast<PulseStream*>(self);
        auto on_info = [](pa_context*, const pa_server_info* info, void* stream) {
            auto* watcher = static_cast<PulseStream*>(stream);
            if (info && info->default_sink_name &&
                watcher->watched_default_ != info->default_sink_name)
                watcher->fail_once("a saída padrão mudou");
        };
        if (auto* operation = pa_context_get_server_info(context, on_info, me))
            pa_operation_unref(operation);
    }

    // Reports the buffer the server granted, which is what delays the sound: it may keep less
    // than was asked, some of the length going to the sink's own latency.
    void report_buffer(bool underflow) {
        const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream_);
        buffered_(granted ? pa_bytes_to_usec(granted->tlength, &sample_format_) : 0, underflow);
    }

    // Asks the server for a buffer of another length; it applies it while the stream plays, and
    // the stream's attributes say what it granted once it answered.
    void resize(std::uint64_t length_us) {
        auto attr = playback_buffer(length_us, sample_format_);
        if (auto* operation =
                pa_stream_set_buffer_attr(stream_, &attr, &PulseStream::on_resized, this))
            pa_operation_unref(operation);
    }

    static void on_resized(pa_stream*, int success, void* self) {
        auto* me = static_cast<PulseStream*>(self);
        if (success && !me->closing_)
            me->report_buffer(false);
    }

    static void on_underflow(pa_stream*, void* self) {
        auto* me = static_cast<PulseStream*>(self);
        if (auto grown = me->buffer_->underflow())
            me->resize(*grown);
        me->report_buffer(true);
    }

    static void on_write(pa_stream* stream, std::size_t bytes, void* self) {
        auto* me = static_cast<PulseStream*>(self);
        if (auto shrunk = me->buffer_->steady())
            me->resize(*shrunk);
        void* data = nullptr;
        if (pa_stream_begin_write(stream, &data, &bytes) < 0 || !data)
            return;
        const auto latency = latency_of(stream);
        const auto& format = me->format_;
        if (format.format == SampleFormat::S16) {
            std::span<std::int16_t> out(static_cast<std::int16_t*>(data),
                                        bytes / sizeof(std::int16_t));
            render_s16(out, me->scratch_, format.channels, format.rate, latency, me->render_);
        } else {
            std::span<float> out(static_cast<float*>(data), bytes / sizeof(float));
            me->render_(out, format.channels, format.rate, latency);
        }
        pa_stream_write(stream, data, bytes, nullptr, 0, PA_SEEK_RELATIVE);
    }

    static void on_read(pa_stream* stream, std::size_t, void* self) {
        auto* me = static_cast<PulseStream*>(self);
        const void* data = nullptr;
        std::size_t bytes = 0;
        while (pa_stream_readable_size(stream) > 0) {
            if (pa_stream_peek(stream, &data, &bytes) < 0)
                return;
            if (bytes == 0)
                return;
            if (data && me->chunks_) {
                const auto now = mono_us();
                const auto latency = latency_of(stream);
                std::span<const float> samples(static_cast<const float*>(data),
                                               bytes / sizeof(float));
                (void)me->chunks_->offer(
                    {stereo_frames(samples, me->channels_), now > latency ? now - latency : 0});
            }
            pa_stream_drop(stream);
        }
    }

    std::unique_ptr<Connection> connection_;
    pa_stream* stream_ = nullptr;
    Render render_;
    StreamFailed failed_;
    BufferReport buffered_;
    StreamFormat format_;
    pa_sample_spec sample_format_{};
    std::optional<OutputBuffer> buffer_;  // of a playback stream
    std::vector<float> scratch_;
    std::string watched_default_;
    std::optional<chan::Sender<Chunk>> chunks_;  // until the capture ends
    std::unique_ptr<Mute> mute_;
    unsigned channels_ = 2;
    bool closing_ = false;
    std::atomic<bool> reported_{false};
};

class PulsePlatform : public Platform {
  public:
    Result<std::vector<Device>> devices() override {
        auto connection = Connection::open("kiv");
        if (!connection)
            return std::unexpected(connection.error());
        Locked lock(**connection);
        const auto fallback = default_sink(**connection);
        std::vector<Device> found;
        for (const auto& sink : sinks(**connection))
            found.push_back({sink.name, display_name(sink), true, sink.name == fallback});
        return found;
    }

    Result<Device> default_output() override {
        auto connection = Connection::open("kiv");
        if (!connection)
            return fail("nenhuma saída de som neste computador");
        Locked lock(**connection);
        auto name = default_sink(**connection);
        auto sink = name.empty() ? std::nullopt : sink_named(**connection, name);
        if (!sink)
            return fail("nenhuma saída de som neste computador");
        return Device{sink->name, display_name(*sink), true, true};
    }

    Result<StreamFormat> output_format(const Device& device) override {
        auto connection = Connection::open("kiv");
        if (!connection)
            return std::unexpected(connection.error());
        Locked lock(**connection);
        auto sink = sink_named(**connection, device.id);
        if (!sink)
            return fail("a saída sumiu");
        return StreamFormat{
            sink->sample_format.channels, sink->sample_format.rate,
            sink->sample_format.format == PA_SAMPLE_S16LE ? SampleFormat::S16 : SampleFormat::F32};
    }

    Result<std::unique_ptr<Stream>> open_output(const Device& device, const StreamFormat& format,
                                                bool follows_default, Render render,
                                                StreamFailed failed,
                                                BufferReport buffered) override {
        auto connection = Connection::open("kiv");
        if (!connection)
            return std::unexpected(connection.error());
        std::optional<Sink> sink;
        {
            Locked lock(**connection);
            sink = sink_named(**connection, device.id);
        }
        if (!sink)
            return fail("a saída sumiu");
        auto stream = std::make_unique<PulseStream>(std::move(*connection));
        if (auto playing = stream->play(*sink, format, follows_default, std::move(render),
                                        std::move(failed), std::move(buffered));
            !playing)
            return std::unexpected(playing.error());
        return std::unique_ptr<Stream>(std::move(stream));
    }

    Result<Capture> start_capture(bool mute, chan::Sender<Chunk> chunks) override {
        auto connection = Connection::open("kiv");
        if (!connection)
            return fail(fmt::format("a captura do som não começou: {}", connection.error().text()));
        auto stream = std::make_unique<PulseStream>(std::move(*connection));
        auto rate = stream->record(mute, std::move(chunks));
        if (!rate)
            return std::unexpected(rate.error());
        return Capture{std::move(stream), *rate};
    }

    void clean_leftovers() override {
        auto connection = Connection::open("kiv");
        if (!connection)
            return;
        Locked lock(**connection);
        for (const auto& sink : sinks(**connection)) {
            if (!sink.name.starts_with(MUTE_PREFIX))
                continue;
            const auto pid = sink.name.substr(MUTE_PREFIX.size());
            if (std::filesystem::exists("/proc/" + pid))
                continue;
            auto module = module_of(**connection, sink.name);
            if (module != PA_INVALID_INDEX)
                undo_mute(**connection, sink, module);
        }
    }
};

}  // namespace

std::shared_ptr<Platform> make_platform() {
    return std::make_shared<PulsePlatform>();
}

}  // namespace kiv::audio::pulse
