// The NAL-unit rules of the two codecs a desk may carry (H.264 and HEVC, Annex-B byte streams):
// splitting an access unit at its start codes, the unit types that are parameter sets or start
// a random-access picture, and the latest parameter sets seen. Pure byte logic, no decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kiv::video {

enum class Codec : std::uint8_t { H264, Hevc };

// "h264" or "hevc", byte for byte, as DeskReady names them.
std::optional<Codec> codec_named(std::string_view name);
std::string_view codec_name(Codec codec);

using Unit = std::span<const std::uint8_t>;

// The NAL units of an Annex-B byte string, in order, as slices of it: a zero byte before a
// 00 00 01 start code belongs to the start code, trailing zero bytes belong to no unit, and
// units that are empty after that are left out.
std::vector<Unit> split_nals(Unit data);

// The unit's type by the codec's header layout; nothing for an empty unit.
std::optional<std::uint8_t> nal_type(Codec codec, Unit unit);

// A unit that starts a random-access picture: IDR (5) for H.264, types 16 to 23 for HEVC.
bool is_keyframe_unit(Codec codec, Unit unit);

// Parameter sets and access-unit delimiters: units that carry no picture data.
bool is_picture_free(Codec codec, Unit unit);

// Longer parameter sets are refused before they are stored: real ones are a few hundred bytes.
inline constexpr std::size_t MAX_PARAMETER_SET = 4096;

// A unit of a parameter-set type longer than MAX_PARAMETER_SET.
bool is_oversized_parameter_set(Codec codec, Unit unit);

// The latest parameter sets: VPS, SPS and PPS for HEVC; SPS and PPS for H.264.
class ParameterSets {
  public:
    explicit ParameterSets(Codec codec) : codec_(codec) {}

    // Stores a parameter-set unit that differs from the stored one of its type; true when
    // something changed. Other units, and empty ones, change nothing.
    bool update(Unit unit);
    // Every set the codec needs is present.
    bool complete() const;
    Codec codec() const { return codec_; }

  private:
    std::vector<std::uint8_t>* slot_for(std::uint8_t type);

    Codec codec_;
    std::vector<std::uint8_t> vps_, sps_, pps_;
};

}  // namespace kiv::video
