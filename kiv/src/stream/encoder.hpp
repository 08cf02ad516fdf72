// The video encoder of a screen capture (libavcodec): one converted picture in, its compressed
// frame out at once (no reordering, no look-ahead). The hardware encoder (VAAPI) is tried first;
// without one, x264 or x265, ultrafast and zero-latency. Keyframes come only at the start and on
// demand, each an IDR led by its parameter sets; every NAL unit of the output follows 00 00 00 01.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

struct AVFrame;

namespace kiv::stream::capture {

// One picture in the encoder's pixel format; shared read-only once filled.
using Picture = std::shared_ptr<AVFrame>;
// A picture of `format` (an AVPixelFormat) with its planes allocated; nullptr without memory.
Picture make_picture(int format, std::uint32_t width, std::uint32_t height);

// The ceiling of every rate handed to an encoder, kbit/s.
inline constexpr std::uint32_t MAX_KBPS = 2'000'000;
// Frames without a forced keyframe before the encoder would make one by itself.
inline constexpr int KEYFRAME_INTERVAL = 36000;

struct EncoderSettings {
    std::uint32_t width = 0, height = 0;
    std::uint32_t fps = 30;  // 0 counts as 1
    std::uint32_t kbps = 0;
    bool h264 = true;
};

// One compressed frame.
struct Coded {
    std::vector<std::uint8_t> bytes;  // Annex-B, four-byte start codes
    bool keyframe = false;
    std::int64_t pts = 0;  // the picture's number as submitted
};

class Encoder {
  public:
    // The hardware encoder when it opens, else the software one; the error names the codec
    // ("H.264" or "HEVC") and the last libav error code.
    static Result<std::unique_ptr<Encoder>> open(const EncoderSettings& settings);
    // The software encoder only.
    static Result<std::unique_ptr<Encoder>> open_software(const EncoderSettings& settings);

    virtual ~Encoder() = default;
    // The AVPixelFormat the pictures must have.
    virtual int picture_format() const = 0;
    // Encodes one picture as number `pts`, as an IDR when `keyframe`; the frames that came out
    // (one, for the software encoders). The error carries the libav or x265 code.
    virtual Result<std::vector<Coded>> encode(const AVFrame& picture, std::int64_t pts,
                                              bool keyframe) = 0;
    // The average rate for the next frames, kbit/s (capped at MAX_KBPS).
    virtual void set_rate(std::uint32_t kbps) = 0;
    // The average rate in force, bit/s.
    virtual std::int64_t bit_rate() const = 0;
    // "h264_vaapi", "hevc_vaapi", "libx264" or "libx265".
    virtual std::string_view name() const = 0;
};

// "H.264" or "HEVC".
std::string_view codec_name(bool h264);

// Rewrites an Annex-B byte stream with every NAL unit after 00 00 00 01 (three-byte start codes
// and trailing zero bytes gone).
std::vector<std::uint8_t> four_byte_start_codes(std::span<const std::uint8_t> stream);

}  // namespace kiv::stream::capture
