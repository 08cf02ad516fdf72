#include "support/video_decode.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <stdexcept>

namespace kiv::test {

struct Decoder::State {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    ~State() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
};

Decoder::Decoder(bool h264) : state_(std::make_unique<State>()) {
    const AVCodec* codec = avcodec_find_decoder(h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
    state_->context = avcodec_alloc_context3(codec);
    state_->context->thread_count = 1;
    state_->packet = av_packet_alloc();
    state_->frame = av_frame_alloc();
    if (avcodec_open2(state_->context, codec, nullptr) < 0)
        throw std::runtime_error("decoder");
}

Decoder::~Decoder() = default;

std::optional<DecodedPicture> Decoder::decode(std::span<const std::uint8_t> unit) {
    state_->packet->data = const_cast<std::uint8_t*>(unit.data());
    state_->packet->size = int(unit.size());
    if (avcodec_send_packet(state_->context, state_->packet) < 0)
        return std::nullopt;
    if (avcodec_receive_frame(state_->context, state_->frame) < 0)
        return std::nullopt;
    const AVFrame* f = state_->frame;
    DecodedPicture picture{std::uint32_t(f->width), std::uint32_t(f->height), {}, {}, {}};
    auto copy = [&](int plane, std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t>& out) {
        for (std::uint32_t y = 0; y < h; ++y)
            out.insert(out.end(), f->data[plane] + std::size_t(y) * f->linesize[plane],
                       f->data[plane] + std::size_t(y) * f->linesize[plane] + w);
    };
    copy(0, picture.width, picture.height, picture.luma);
    copy(1, picture.width / 2, picture.height / 2, picture.u);
    copy(2, picture.width / 2, picture.height / 2, picture.v);
    av_frame_unref(state_->frame);
    return picture;
}

std::vector<int> nal_types(std::span<const std::uint8_t> unit, bool h264) {
    std::vector<int> types;
    for (std::size_t i = 0; i + 4 < unit.size(); ++i) {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 0 && unit[i + 3] == 1) {
            std::uint8_t header = unit[i + 4];
            types.push_back(h264 ? header & 0x1f : (header >> 1) & 0x3f);
            i += 4;
        }
    }
    return types;
}

}  // namespace kiv::test
