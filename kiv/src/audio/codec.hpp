// The Opus codec of forwarded sound, over libopus: 48 kHz stereo in 10 ms blocks of 480 frames
// (960 interleaved floats). The encoder is the source's (restricted low delay, 128 kbit/s,
// music); the decoder is the listener's, reached by the playout buffer through the small
// Decoder interface so that its rules can be tested with a decoder of recognisable blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "channel/audio_rules.hpp"
#include "error.hpp"

struct OpusDecoder;
struct OpusEncoder;

namespace kiv::audio::codec {

inline constexpr std::uint32_t RATE = channel::audio_rate;
inline constexpr int CHANNELS = channel::audio_channels;
inline constexpr std::size_t BLOCK_FRAMES = RATE / 1000 * channel::audio_frame_ms;  // 480
inline constexpr std::size_t BLOCK_SAMPLES = BLOCK_FRAMES * CHANNELS;               // 960
inline constexpr std::int32_t BITRATE = channel::audio_kbps * 1000;
inline constexpr std::size_t MAX_PACKET = 1000;  // bytes of one encoded block

// Decodes one block per call into `block` (BLOCK_SAMPLES floats). Each returns the number of
// frames written, or a negative library code.
class Decoder {
  public:
    virtual ~Decoder() = default;
    virtual int decode(std::span<const std::uint8_t> packet, std::span<float> block) = 0;
    // Packet-loss concealment: the block that most plausibly followed the last one.
    virtual int conceal(std::span<float> block) = 0;
};

// The libopus decoder; fails with "decodificador Opus não iniciou ({})" and the library's code.
Result<std::unique_ptr<Decoder>> new_decoder();

class Encoder {
  public:
    // Fails with "codificador Opus não iniciou ({})" and the library's code.
    static Result<Encoder> create();

    // One block of BLOCK_SAMPLES floats into at most MAX_PACKET bytes of `packet`; returns the
    // length, or "falha ao codificar o som ({})" with the library's code.
    Result<std::size_t> encode(std::span<const float> block, std::span<std::uint8_t> packet);

  private:
    struct Free {
        void operator()(OpusEncoder* encoder) const;
    };
    explicit Encoder(OpusEncoder* encoder) : encoder_(encoder) {}
    std::unique_ptr<OpusEncoder, Free> encoder_;
};

}  // namespace kiv::audio::codec
