#include "video/decoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <mutex>

#include <fmt/format.h>

namespace kiv::video {
namespace {

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using OwnedFrame = std::unique_ptr<AVFrame, FrameFree>;

struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

struct ScalerFree {
    void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};
using Scaler = std::unique_ptr<SwsContext, ScalerFree>;

std::string av_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

Error refused(int code) {
    return Error(fmt::format("o decodificador recusou o quadro: {}", av_text(code)));
}

const AVCodec* codec_of(Codec codec) {
    return avcodec_find_decoder(codec == Codec::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
}

// A broken stream from a peer would otherwise fill standard error with the decoder's complaints;
// the viewer counts and shows the refusals itself.
void quiet_library_log() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

bool is_yuv420(int format) {
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

// Pictures in any other layout (4:4:4, 10 bits) are converted, so the window needs one texture
// format only.
Result<OwnedFrame> as_yuv420(OwnedFrame frame) {
    if (is_yuv420(frame->format))
        return frame;
    OwnedFrame converted(av_frame_alloc());
    if (!converted)
        return fail(refused(AVERROR(ENOMEM)));
    converted->format = AV_PIX_FMT_YUV420P;
    converted->width = frame->width;
    converted->height = frame->height;
    if (int code = av_frame_get_buffer(converted.get(), 0); code < 0)
        return fail(refused(code));
    Scaler scaler(sws_getContext(
        frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
        frame->height, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr));
    if (!scaler)
        return fail(refused(AVERROR(EINVAL)));
    sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, converted->data,
              converted->linesize);
    return converted;
}

}  // namespace

int Picture::width() const {
    return frame_->width;
}

int Picture::height() const {
    return frame_->height;
}

Picture::Plane Picture::plane(int index) const {
    return {frame_->data[index], frame_->linesize[index]};
}

Result<png::Picture> Picture::to_rgba() const {
    Scaler scaler(sws_getContext(width(), height(), static_cast<AVPixelFormat>(frame_->format),
                                 width(), height(), AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr,
                                 nullptr));
    if (!scaler)
        return fail("não consegui converter a imagem");
    png::Picture picture;
    picture.width = static_cast<std::size_t>(width());
    picture.height = static_cast<std::size_t>(height());
    picture.rgba.resize(picture.width * picture.height * 4);
    std::uint8_t* planes[4] = {picture.rgba.data(), nullptr, nullptr, nullptr};
    int pitches[4] = {width() * 4, 0, 0, 0};
    sws_scale(scaler.get(), frame_->data, frame_->linesize, 0, height(), planes, pitches);
    return picture;
}

Error oversized_parameter_set() {
    return Error(
        fmt::format("parâmetros de vídeo recusados pelo sistema (código {})", AVERROR_INVALIDDATA));
}

bool decoder_available(Codec codec) {
    return codec_of(codec) != nullptr;
}

void Decoder::ContextFree::operator()(AVCodecContext* context) const {
    avcodec_free_context(&context);
}

Decoder::~Decoder() = default;

Result<Decoder> Decoder::open(Codec codec) {
    quiet_library_log();
    const AVCodec* found = codec_of(codec);
    if (found == nullptr)
        return fail(fmt::format("parâmetros de vídeo recusados pelo sistema (código {})",
                                AVERROR_DECODER_NOT_FOUND));
    std::unique_ptr<AVCodecContext, ContextFree> context(avcodec_alloc_context3(found));
    if (!context)
        return fail(
            fmt::format("parâmetros de vídeo recusados pelo sistema (código {})", AVERROR(ENOMEM)));
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // Frame threads hold pictures back by one frame per thread; slices do not.
    context->thread_type = FF_THREAD_SLICE;
    context->thread_count = 0;
    context->max_pixels = MAX_PIXELS;
    if (int code = avcodec_open2(context.get(), found, nullptr); code < 0)
        return fail(fmt::format("parâmetros de vídeo recusados pelo sistema (código {})", code));
    return Decoder(std::move(context));
}

Result<std::optional<Picture>> Decoder::decode(Unit access_unit) {
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet)
        return fail(fmt::format("sem memória para o quadro (código {})", AVERROR(ENOMEM)));
    if (int code = av_new_packet(packet.get(), static_cast<int>(access_unit.size())); code < 0)
        return fail(fmt::format("sem memória para o quadro (código {})", code));
    std::memcpy(packet->data, access_unit.data(), access_unit.size());
    if (int code = avcodec_send_packet(context_.get(), packet.get()); code < 0)
        return fail(refused(code));
    OwnedFrame frame(av_frame_alloc());
    if (!frame)
        return fail(refused(AVERROR(ENOMEM)));
    const int code = avcodec_receive_frame(context_.get(), frame.get());
    if (code == AVERROR(EAGAIN))
        return std::nullopt;
    if (code < 0)
        return fail(refused(code));
    if ((frame->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame->decode_error_flags != 0)
        return fail(refused(AVERROR_INVALIDDATA));
    auto picture = as_yuv420(std::move(frame));
    if (!picture)
        return fail(picture.error());
    return Picture(std::shared_ptr<const AVFrame>(picture->release(), [](const AVFrame* done) {
        auto* owned = const_cast<AVFrame*>(done);
        av_frame_free(&owned);
    }));
}

}  // namespace kiv::video
