#include "support/video_decode.hpp"

#include <stdexcept>

namespace kiv::test {
namespace {

video::Codec codec_of(bool h264) {
    return h264 ? video::Codec::H264 : video::Codec::Hevc;
}

}  // namespace

Decoder::Decoder(bool h264) {
    auto opened = video::Decoder::open(codec_of(h264));
    if (!opened)
        throw std::runtime_error(opened.error().text());
    decoder_.emplace(std::move(*opened));
}

std::optional<DecodedPicture> Decoder::decode(std::span<const std::uint8_t> unit) {
    auto decoded = decoder_->decode(unit);
    if (!decoded || !*decoded)
        return std::nullopt;
    const video::Picture& picture = **decoded;
    DecodedPicture copy{std::uint32_t(picture.width()), std::uint32_t(picture.height()), {}};
    auto luma = picture.plane(0);
    for (int y = 0; y < picture.height(); ++y)
        copy.luma.insert(copy.luma.end(), luma.data + std::ptrdiff_t(y) * luma.pitch,
                         luma.data + std::ptrdiff_t(y) * luma.pitch + picture.width());
    return copy;
}

std::vector<int> nal_types(std::span<const std::uint8_t> unit, bool h264) {
    std::vector<int> types;
    for (auto nal : video::split_nals(unit))
        types.push_back(video::nal_type(codec_of(h264), nal).value_or(-1));
    return types;
}

}  // namespace kiv::test
