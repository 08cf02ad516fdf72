#include "stream/encoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}
#include <x265.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>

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

// libavcodec's encoders: libx264, and the VAAPI ones when a render node answers.
class AvEncoder : public Encoder {
  public:
    static Result<std::unique_ptr<Encoder>> open(const char* codec_name, bool h264,
                                                 const EncoderSettings& settings,
                                                 AVBufferRef* device) {
        const AVCodec* codec = avcodec_find_encoder_by_name(codec_name);
        if (!codec)
            return std::unexpected(open_error(h264, AVERROR_ENCODER_NOT_FOUND));
        std::unique_ptr<AvEncoder> encoder(new AvEncoder(codec_name, settings.fps));
        encoder->context_.reset(avcodec_alloc_context3(codec));
        encoder->packet_.reset(av_packet_alloc());
        AVCodecContext* c = encoder->context_.get();
        if (!c || !encoder->packet_)
            return std::unexpected(open_error(h264, AVERROR(ENOMEM)));
        c->width = int(settings.width);
        c->height = int(settings.height);
        c->time_base = AVRational{1, int(fps_or_one(settings.fps))};
        c->framerate = AVRational{int(fps_or_one(settings.fps)), 1};
        c->gop_size = KEYFRAME_INTERVAL;
        c->max_b_frames = 0;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        encoder->apply_rate(settings.kbps);
        if (device) {
            if (int code = encoder->attach_frames(device, settings); code < 0)
                return std::unexpected(open_error(h264, code));
            av_opt_set_int(c->priv_data, "async_depth", 1, 0);
        } else {
            av_opt_set(c->priv_data, "preset", "ultrafast", 0);
            av_opt_set(c->priv_data, "tune", "zerolatency", 0);
            av_opt_set_int(c->priv_data, "forced-idr", 1, 0);
            av_opt_set(c->priv_data, "x264-params", "scenecut=0", 0);
        }
        if (int code = avcodec_open2(c, codec, nullptr); code < 0)
            return std::unexpected(open_error(h264, code));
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

    // libx264 applies a changed rate to the next frame; the VAAPI encoders of this libavcodec
    // keep the rate they opened with.
    void set_rate(std::uint32_t kbps) override { apply_rate(kbps); }

    std::int64_t bit_rate() const override { return context_->bit_rate; }
    std::string_view name() const override { return name_; }

  private:
    AvEncoder(std::string name, std::uint32_t fps) : name_(std::move(name)), fps_(fps) {}

    void apply_rate(std::uint32_t kbps) {
        AVCodecContext* c = context_.get();
        c->bit_rate = capped_bits(kbps);
        c->rc_max_rate = c->bit_rate;
        c->rc_buffer_size = saturate_int(vbv_bits(c->bit_rate, fps_));
    }

    int attach_frames(AVBufferRef* device, const EncoderSettings& settings) {
        frames_.reset(av_hwframe_ctx_alloc(device));
        if (!frames_)
            return AVERROR(ENOMEM);
        auto* frames = reinterpret_cast<AVHWFramesContext*>(frames_->data);
        frames->format = AV_PIX_FMT_VAAPI;
        frames->sw_format = AV_PIX_FMT_NV12;
        frames->width = int(settings.width);
        frames->height = int(settings.height);
        frames->initial_pool_size = 8;
        if (int code = av_hwframe_ctx_init(frames_.get()); code < 0)
            return code;
        context_->pix_fmt = AV_PIX_FMT_VAAPI;
        context_->hw_frames_ctx = av_buffer_ref(frames_.get());
        return context_->hw_frames_ctx ? 0 : AVERROR(ENOMEM);
    }

    std::string name_;
    std::uint32_t fps_;
    std::unique_ptr<AVCodecContext, CodecContextFree> context_;
    std::unique_ptr<AVPacket, PacketFree> packet_;
    BufferRef frames_;
};

// HEVC's level and tier as x265 derives them from the picture size, the frame rate and the rate:
// x265 refuses a new rate that would change them, so such a change opens a new encoder instead.
struct LevelTier {
    int level = 0;
    bool high = false;
    bool operator==(const LevelTier&) const = default;
};

LevelTier hevc_level(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                     std::uint32_t kbps) {
    struct Row {
        std::uint64_t samples, samples_per_second, main_kbps, high_kbps;  // high 0: no high tier
        int level;
    };
    static constexpr std::array<Row, 13> rows{{
        {36864, 552960, 128, 0, 10},
        {122880, 3686400, 1500, 0, 20},
        {245760, 7372800, 3000, 0, 21},
        {552960, 16588800, 6000, 0, 30},
        {983040, 33177600, 10000, 0, 31},
        {2228224, 66846720, 12000, 30000, 40},
        {2228224, 133693440, 20000, 50000, 41},
        {8912896, 267386880, 25000, 100000, 50},
        {8912896, 534773760, 40000, 160000, 51},
        {8912896, 1069547520, 60000, 240000, 52},
        {35651584, 1069547520, 60000, 240000, 60},
        {35651584, 2139095040, 120000, 480000, 61},
        {35651584, 4278190080, 240000, 800000, 62},
    }};
    std::uint64_t samples = std::uint64_t(width) * height;
    std::uint64_t per_second = samples * fps_or_one(fps);
    for (const auto& row : rows) {
        bool fits_rate = row.high_kbps == 0 || kbps <= row.high_kbps;
        double side = std::sqrt(double(row.samples) * 8.0);
        if (samples > row.samples || per_second > row.samples_per_second || !fits_rate ||
            width > side || height > side)
            continue;
        return {row.level, row.high_kbps != 0 && kbps > row.main_kbps};
    }
    return {0, false};
}

struct ParamFree {
    const x265_api* api;
    void operator()(x265_param* p) const { api->param_free(p); }
};
struct X265Close {
    const x265_api* api;
    void operator()(x265_encoder* e) const { api->encoder_close(e); }
};

// x265 itself, for its reconfigure call.
class X265Encoder : public Encoder {
  public:
    static Result<std::unique_ptr<Encoder>> open(const EncoderSettings& settings) {
        const x265_api* api = x265_api_get(8);
        if (!api)
            return std::unexpected(open_error(false, AVERROR_ENCODER_NOT_FOUND));
        std::unique_ptr<X265Encoder> encoder(new X265Encoder(api, settings));
        if (!encoder->param_ || !encoder->start())
            return std::unexpected(open_error(false, AVERROR_EXTERNAL));
        return std::unique_ptr<Encoder>(std::move(encoder));
    }

    int picture_format() const override { return AV_PIX_FMT_YUV420P; }

    Result<std::vector<Coded>> encode(const AVFrame& picture, std::int64_t pts,
                                      bool keyframe) override {
        x265_picture in;
        api_->picture_init(param_.get(), &in);
        for (int plane = 0; plane < 3; ++plane) {
            in.planes[plane] = picture.data[plane];
            in.stride[plane] = picture.linesize[plane];
        }
        in.bitDepth = 8;
        in.colorSpace = X265_CSP_I420;
        in.pts = pts;
        in.sliceType = keyframe ? X265_TYPE_IDR : X265_TYPE_AUTO;
        x265_picture out;
        api_->picture_init(param_.get(), &out);
        x265_nal* nals = nullptr;
        std::uint32_t count = 0;
        int got = api_->encoder_encode(encoder_.get(), &nals, &count, &in, &out);
        if (got < 0)
            return std::unexpected(refused(got));
        std::vector<Coded> frames;
        if (got == 0 || count == 0)
            return frames;
        std::vector<std::uint8_t> stream;
        for (std::uint32_t i = 0; i < count; ++i)
            stream.insert(stream.end(), nals[i].payload, nals[i].payload + nals[i].sizeBytes);
        frames.push_back(
            Coded{four_byte_start_codes(stream), IS_X265_TYPE_I(out.sliceType), out.pts});
        return frames;
    }

    void set_rate(std::uint32_t kbps) override {
        kbps = std::min(kbps, MAX_KBPS);
        auto before = hevc_level(settings_.width, settings_.height, settings_.fps, settings_.kbps);
        settings_.kbps = kbps;
        set_rate_params();
        if (hevc_level(settings_.width, settings_.height, settings_.fps, kbps) == before &&
            api_->encoder_reconfig(encoder_.get(), param_.get()) == 0)
            return;
        // A new encoder: its first frame is a keyframe with fresh parameter sets.
        encoder_.reset();
        start();
    }

    std::int64_t bit_rate() const override { return capped_bits(settings_.kbps); }
    std::string_view name() const override { return "libx265"; }

  private:
    X265Encoder(const x265_api* api, const EncoderSettings& settings)
        : api_(api),
          settings_(settings),
          param_(api->param_alloc(), ParamFree{api}),
          encoder_(nullptr, X265Close{api}) {
        settings_.kbps = std::min(settings_.kbps, MAX_KBPS);
    }

    bool start() {
        x265_param* p = param_.get();
        api_->param_default(p);
        if (api_->param_default_preset(p, "ultrafast", "zerolatency") < 0)
            return false;
        p->sourceWidth = int(settings_.width);
        p->sourceHeight = int(settings_.height);
        p->fpsNum = fps_or_one(settings_.fps);
        p->fpsDenom = 1;
        p->internalCsp = X265_CSP_I420;
        p->keyframeMax = KEYFRAME_INTERVAL;
        p->keyframeMin = KEYFRAME_INTERVAL;
        p->scenecutThreshold = 0;
        p->bframes = 0;
        p->bOpenGOP = 0;
        p->bRepeatHeaders = 1;
        p->bAnnexB = 1;
        p->bEmitInfoSEI = 0;
        p->logLevel = X265_LOG_NONE;
        p->rc.rateControlMode = X265_RC_ABR;
        set_rate_params();
        if (api_->param_apply_profile(p, "main") < 0)
            return false;
        encoder_.reset(api_->encoder_open(p));
        return encoder_ != nullptr;
    }

    void set_rate_params() {
        x265_param* p = param_.get();
        p->rc.bitrate = int(settings_.kbps);
        p->rc.vbvMaxBitrate = int(settings_.kbps);
        p->rc.vbvBufferSize = saturate_int(vbv_bits(settings_.kbps, settings_.fps));
    }

    const x265_api* api_;
    EncoderSettings settings_;
    std::unique_ptr<x265_param, ParamFree> param_;
    std::unique_ptr<x265_encoder, X265Close> encoder_;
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
    auto opened = AvEncoder::open(settings.h264 ? "h264_vaapi" : "hevc_vaapi", settings.h264,
                                  settings, device.get());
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
    if (settings.h264)
        return AvEncoder::open("libx264", true, settings, nullptr);
    return X265Encoder::open(settings);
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
