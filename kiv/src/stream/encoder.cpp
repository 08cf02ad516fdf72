#include "stream/encoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace kiv::stream::capture {
namespace {

std::uint32_t fps_or_one(std::uint32_t fps) {
    return std::max<std::uint32_t>(fps, 1);
}

std::int64_t capped_bits(std::uint32_t kbps) {
    return std::int64_t(std::min(kbps, MAX_KBPS)) * 1000;
}

// Two frames' worth of the average rate: a frame may be about twice the average, never a burst
// of seconds.
std::int64_t vbv_bits(std::int64_t bits, std::uint32_t fps) {
    return bits * 2 / fps_or_one(fps);
}

int saturate_int(std::int64_t value) {
    return int(std::clamp<std::int64_t>(value, 1, INT_MAX));
}

Error open_error(bool h264, int code) {
    return Error(
        fmt::format("não consegui criar o codificador {} (código {})", codec_name(h264), code));
}

Error refused(int code) {
    return Error(fmt::format("o codificador recusou a imagem (código {})", code));
}

struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct BufferUnref {
    void operator()(AVBufferRef* b) const { av_buffer_unref(&b); }
};
using BufferRef = std::unique_ptr<AVBufferRef, BufferUnref>;

// libavcodec's encoders: libx264 and libx265, and the VAAPI ones when a render node answers.
class AvEncoder : public Encoder {
  public:
    static Result<std::unique_ptr<Encoder>> open(std::string codec_name,
                                                 const EncoderSettings& settings,
                                                 AVBufferRef* device) {
        std::unique_ptr<AvEncoder> encoder(new AvEncoder(std::move(codec_name), settings));
        if (device) {
            if (int code = encoder->attach_frames(device); code < 0)
                return std::unexpected(open_error(settings.h264, code));
        }
        auto context = encoder->open_context();
        if (!context)
            return std::unexpected(context.error());
        encoder->context_ = std::move(*context);
        encoder->packet_.reset(av_packet_alloc());
        if (!encoder->packet_)
            return std::unexpected(open_error(settings.h264, AVERROR(ENOMEM)));
        return std::unique_ptr<Encoder>(std::move(encoder));
    }

    int picture_format() const override {
        return frames_ ? int(AV_PIX_FMT_NV12) : int(AV_PIX_FMT_YUV420P);
    }

    Result<std::vector<Coded>> encode(const AVFrame& picture, std::int64_t pts,
                                      bool keyframe) override {
        std::unique_ptr<AVFrame, FrameFree> frame;
        if (frames_) {
            frame.reset(av_frame_alloc());
            if (!frame)
                return std::unexpected(refused(AVERROR(ENOMEM)));
            if (int code = av_hwframe_get_buffer(frames_.get(), frame.get(), 0); code < 0)
                return std::unexpected(refused(code));
            if (int code = av_hwframe_transfer_data(frame.get(), &picture, 0); code < 0)
                return std::unexpected(refused(code));
        } else {
            frame.reset(av_frame_clone(&picture));
            if (!frame)
                return std::unexpected(refused(AVERROR(ENOMEM)));
        }
        if (wanted_kbps_ != settings_.kbps &&
            pts - reopened_at_ >= std::int64_t(fps_or_one(settings_.fps)))
            reopen();
        last_pts_ = pts;
        frame->pts = pts;
        frame->pict_type = keyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (int code = avcodec_send_frame(context_.get(), frame.get()); code < 0)
            return std::unexpected(refused(code));
        std::vector<Coded> out;
        for (;;) {
            int code = avcodec_receive_packet(context_.get(), packet_.get());
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
                break;
            if (code < 0)
                return std::unexpected(refused(code));
            out.push_back(Coded{four_byte_start_codes({packet_->data, std::size_t(packet_->size)}),
                                (packet_->flags & AV_PKT_FLAG_KEY) != 0, packet_->pts});
            av_packet_unref(packet_.get());
        }
        return out;
    }

    // libx264 takes a new rate on its next frame. x265 and the VAAPI encoders of this libavcodec
    // keep the rate they opened with (x265's own reconfigure call accepts one, but its rate
    // control goes on spending the old one), so for them a new rate opens a new encoder, whose
    // first frame is a keyframe. A lower rate is taken at once; a higher one waits until a
    // second of frames has passed since the last reopening, so a rate that climbs in small
    // steps costs at most one keyframe a second. Should opening fail, the running one goes on.
    void set_rate(std::uint32_t kbps) override {
        wanted_kbps_ = kbps;
        if (name_ == "libx264") {
            settings_.kbps = kbps;
            apply_rate(context_.get());
        } else if (kbps < settings_.kbps) {
            reopen();
        }
    }

    std::int64_t bit_rate() const override { return context_->bit_rate; }
    std::string_view name() const override { return name_; }

  private:
    using Context = std::unique_ptr<AVCodecContext, CodecContextFree>;

    AvEncoder(std::string name, const EncoderSettings& settings)
        : name_(std::move(name)), settings_(settings) {}

    Result<Context> open_context() {
        bool h264 = settings_.h264;
        const AVCodec* codec = avcodec_find_encoder_by_name(name_.c_str());
        if (!codec)
            return std::unexpected(open_error(h264, AVERROR_ENCODER_NOT_FOUND));
        Context context(avcodec_alloc_context3(codec));
        AVCodecContext* c = context.get();
        if (!c)
            return std::unexpected(open_error(h264, AVERROR(ENOMEM)));
        c->width = int(settings_.width);
        c->height = int(settings_.height);
        c->time_base = AVRational{1, int(fps_or_one(settings_.fps))};
        c->framerate = AVRational{int(fps_or_one(settings_.fps)), 1};
        c->gop_size = KEYFRAME_INTERVAL;
        c->max_b_frames = 0;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        apply_rate(c);
        if (frames_) {
            c->pix_fmt = AV_PIX_FMT_VAAPI;
            c->hw_frames_ctx = av_buffer_ref(frames_.get());
            if (!c->hw_frames_ctx)
                return std::unexpected(open_error(h264, AVERROR(ENOMEM)));
            av_opt_set_int(c->priv_data, "async_depth", 1, 0);
        } else {
            av_opt_set(c->priv_data, "preset", "ultrafast", 0);
            av_opt_set(c->priv_data, "tune", "zerolatency", 0);
            av_opt_set_int(c->priv_data, "forced-idr", 1, 0);
            if (h264)
                av_opt_set(c->priv_data, "x264-params", "scenecut=0", 0);
            else
                av_opt_set(c->priv_data, "x265-params", "scenecut=0:info=0:log-level=error", 0);
        }
        if (int code = avcodec_open2(c, codec, nullptr); code < 0)
            return std::unexpected(open_error(h264, code));
        return context;
    }

    void apply_rate(AVCodecContext* c) const {
        c->bit_rate = capped_bits(settings_.kbps);
        c->rc_max_rate = c->bit_rate;
        c->rc_buffer_size = saturate_int(vbv_bits(c->bit_rate, settings_.fps));
    }

    int attach_frames(AVBufferRef* device) {
        frames_.reset(av_hwframe_ctx_alloc(device));
        if (!frames_)
            return AVERROR(ENOMEM);
        auto* frames = reinterpret_cast<AVHWFramesContext*>(frames_->data);
        frames->format = AV_PIX_FMT_VAAPI;
        frames->sw_format = AV_PIX_FMT_NV12;
        frames->width = int(settings_.width);
        frames->height = int(settings_.height);
        frames->initial_pool_size = 8;
        return av_hwframe_ctx_init(frames_.get());
    }

    void reopen() {
        auto kbps = std::exchange(settings_.kbps, wanted_kbps_);
        if (auto reopened = open_context())
            context_ = std::move(*reopened);
        else
            settings_.kbps = kbps;
        reopened_at_ = last_pts_;
    }

    std::string name_;
    EncoderSettings settings_;
    std::uint32_t wanted_kbps_ = settings_.kbps;
    std::int64_t last_pts_ = 0;
    std::int64_t reopened_at_ = 0;
    BufferRef frames_;
    Context context_;
    std::unique_ptr<AVPacket, PacketFree> packet_;
};

bool has_render_node() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
        if (entry.path().filename().string().starts_with("renderD"))
            return true;
    return false;
}

// The hardware encoder when this machine has a render node that VAAPI opens.
std::optional<std::unique_ptr<Encoder>> open_hardware(const EncoderSettings& settings) {
    if (!has_render_node())
        return std::nullopt;
    AVBufferRef* raw = nullptr;
    if (av_hwdevice_ctx_create(&raw, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) < 0)
        return std::nullopt;
    BufferRef device(raw);
    auto opened =
        AvEncoder::open(settings.h264 ? "h264_vaapi" : "hevc_vaapi", settings, device.get());
    if (!opened)
        return std::nullopt;
    return std::move(*opened);
}

}  // namespace

Picture make_picture(int format, std::uint32_t width, std::uint32_t height) {
    Picture picture(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    if (!picture)
        return nullptr;
    picture->format = format;
    picture->width = int(width);
    picture->height = int(height);
    if (av_frame_get_buffer(picture.get(), 0) < 0)
        return nullptr;
    return picture;
}

Result<std::unique_ptr<Encoder>> Encoder::open(const EncoderSettings& settings) {
    // libav writes its notices to standard error; only real errors should get there.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
    if (auto hardware = open_hardware(settings))
        return std::move(*hardware);
    return open_software(settings);
}

Result<std::unique_ptr<Encoder>> Encoder::open_software(const EncoderSettings& settings) {
    return AvEncoder::open(settings.h264 ? "libx264" : "libx265", settings, nullptr);
}

std::string_view codec_name(bool h264) {
    return h264 ? "H.264" : "HEVC";
}

std::vector<std::uint8_t> four_byte_start_codes(std::span<const std::uint8_t> stream) {
    static constexpr std::array<std::uint8_t, 4> START{0, 0, 0, 1};
    std::vector<std::uint8_t> out;
    out.reserve(stream.size() + 16);
    // Positions just past each 00 00 01.
    auto next_start = [&](std::size_t from) {
        for (std::size_t i = from; i + 3 <= stream.size(); ++i)
            if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1)
                return i;
        return stream.size();
    };
    std::size_t at = next_start(0);
    while (at < stream.size()) {
        std::size_t begin = at + 3;
        std::size_t end = next_start(begin);
        at = end;
        while (end > begin && stream[end - 1] == 0)
            --end;
        if (end == begin)
            continue;
        out.insert(out.end(), START.begin(), START.end());
        out.insert(out.end(), stream.begin() + std::ptrdiff_t(begin),
                   stream.begin() + std::ptrdiff_t(end));
    }
    return out;
}

}  // namespace kiv::stream::capture
