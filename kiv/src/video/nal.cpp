#include "video/nal.hpp"

#include <algorithm>

namespace kiv::video {
namespace {

constexpr std::uint8_t H264_IDR = 5;
constexpr std::uint8_t H264_SPS = 7;
constexpr std::uint8_t H264_PPS = 8;
constexpr std::uint8_t H264_DELIMITER = 9;
constexpr std::uint8_t HEVC_FIRST_RANDOM_ACCESS = 16;
constexpr std::uint8_t HEVC_LAST_RANDOM_ACCESS = 23;
constexpr std::uint8_t HEVC_VPS = 32;
constexpr std::uint8_t HEVC_SPS = 33;
constexpr std::uint8_t HEVC_PPS = 34;
constexpr std::uint8_t HEVC_DELIMITER = 35;

struct StartCode {
    std::size_t begin = 0;  // first byte of the start code (its leading zero in the long form)
    std::size_t end = 0;    // first byte after it
};

std::vector<StartCode> start_codes(Unit data) {
    std::vector<StartCode> found;
    for (std::size_t i = 0; i + 3 <= data.size(); ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        const bool long_form = i > 0 && data[i - 1] == 0;
        found.push_back({long_form ? i - 1 : i, i + 3});
        i += 2;
    }
    return found;
}

Unit without_trailing_zeros(Unit unit) {
    while (!unit.empty() && unit.back() == 0)
        unit = unit.first(unit.size() - 1);
    return unit;
}

bool is_parameter_set(Codec codec, std::uint8_t type) {
    if (codec == Codec::H264)
        return type == H264_SPS || type == H264_PPS;
    return type >= HEVC_VPS && type <= HEVC_PPS;
}

}  // namespace

std::optional<Codec> codec_named(std::string_view name) {
    if (name == "h264")
        return Codec::H264;
    if (name == "hevc")
        return Codec::Hevc;
    return std::nullopt;
}

std::string_view codec_name(Codec codec) {
    return codec == Codec::H264 ? "h264" : "hevc";
}

std::vector<Unit> split_nals(Unit data) {
    const auto codes = start_codes(data);
    std::vector<Unit> units;
    for (std::size_t k = 0; k < codes.size(); ++k) {
        const std::size_t end = k + 1 < codes.size() ? codes[k + 1].begin : data.size();
        const Unit unit = without_trailing_zeros(data.subspan(codes[k].end, end - codes[k].end));
        if (!unit.empty())
            units.push_back(unit);
    }
    return units;
}

std::optional<std::uint8_t> nal_type(Codec codec, Unit unit) {
    if (unit.empty())
        return std::nullopt;
    if (codec == Codec::H264)
        return static_cast<std::uint8_t>(unit[0] & 0x1F);
    return static_cast<std::uint8_t>((unit[0] >> 1) & 0x3F);
}

bool is_keyframe_unit(Codec codec, Unit unit) {
    const auto type = nal_type(codec, unit);
    if (!type)
        return false;
    if (codec == Codec::H264)
        return *type == H264_IDR;
    return *type >= HEVC_FIRST_RANDOM_ACCESS && *type <= HEVC_LAST_RANDOM_ACCESS;
}

bool is_picture_free(Codec codec, Unit unit) {
    const auto type = nal_type(codec, unit);
    if (!type)
        return true;
    return is_parameter_set(codec, *type) ||
           *type == (codec == Codec::H264 ? H264_DELIMITER : HEVC_DELIMITER);
}

bool is_oversized_parameter_set(Codec codec, Unit unit) {
    const auto type = nal_type(codec, unit);
    return type && is_parameter_set(codec, *type) && unit.size() > MAX_PARAMETER_SET;
}

std::vector<std::uint8_t>* ParameterSets::slot_for(std::uint8_t type) {
    if (codec_ == Codec::H264) {
        if (type == H264_SPS)
            return &sps_;
        return type == H264_PPS ? &pps_ : nullptr;
    }
    switch (type) {
        case HEVC_VPS:
            return &vps_;
        case HEVC_SPS:
            return &sps_;
        case HEVC_PPS:
            return &pps_;
        default:
            return nullptr;
    }
}

bool ParameterSets::update(Unit unit) {
    const auto type = nal_type(codec_, unit);
    if (!type)
        return false;
    auto* slot = slot_for(*type);
    if (slot == nullptr || std::ranges::equal(*slot, unit))
        return false;
    slot->assign(unit.begin(), unit.end());
    return true;
}

bool ParameterSets::complete() const {
    const bool pictures = !sps_.empty() && !pps_.empty();
    return codec_ == Codec::H264 ? pictures : pictures && !vps_.empty();
}

}  // namespace kiv::video
