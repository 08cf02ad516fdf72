#include "audio/codec.hpp"

#include <opus.h>

#include <fmt/format.h>

#include <algorithm>

namespace kiv::audio::codec {
namespace {

class LibopusDecoder final : public Decoder {
  public:
    explicit LibopusDecoder(OpusDecoder* decoder) : decoder_(decoder) {}
    ~LibopusDecoder() override { opus_decoder_destroy(decoder_); }
    LibopusDecoder(const LibopusDecoder&) = delete;
    LibopusDecoder& operator=(const LibopusDecoder&) = delete;

    int decode(std::span<const std::uint8_t> packet, std::span<float> block) override {
        const auto length =
            static_cast<opus_int32>(std::min<std::size_t>(packet.size(), INT32_MAX));
        return opus_decode_float(decoder_, packet.data(), length, block.data(), frames(block), 0);
    }

    int conceal(std::span<float> block) override {
        return opus_decode_float(decoder_, nullptr, 0, block.data(), frames(block), 0);
    }

  private:
    static int frames(std::span<float> block) { return static_cast<int>(block.size() / CHANNELS); }
    OpusDecoder* decoder_;
};

}  // namespace

Result<std::unique_ptr<Decoder>> new_decoder() {
    int code = OPUS_OK;
    OpusDecoder* decoder = opus_decoder_create(static_cast<opus_int32>(RATE), CHANNELS, &code);
    if (code != OPUS_OK || decoder == nullptr) {
        if (decoder != nullptr) {
            opus_decoder_destroy(decoder);
        }
        return fail(fmt::format("decodificador Opus não iniciou ({})", code));
    }
    return std::make_unique<LibopusDecoder>(decoder);
}

void Encoder::Free::operator()(OpusEncoder* encoder) const {
    opus_encoder_destroy(encoder);
}

Result<Encoder> Encoder::create() {
    int code = OPUS_OK;
    OpusEncoder* raw = opus_encoder_create(static_cast<opus_int32>(RATE), CHANNELS,
                                           OPUS_APPLICATION_RESTRICTED_LOWDELAY, &code);
    Encoder encoder(raw);
    if (code != OPUS_OK || raw == nullptr) {
        return fail(fmt::format("codificador Opus não iniciou ({})", code));
    }
    // Failures of the two settings leave the library's defaults, which still make sound.
    opus_encoder_ctl(raw, OPUS_SET_BITRATE(BITRATE));
    opus_encoder_ctl(raw, OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC));
    return encoder;
}

Result<std::size_t> Encoder::encode(std::span<const float> block, std::span<std::uint8_t> packet) {
    const auto room = static_cast<opus_int32>(std::min(packet.size(), MAX_PACKET));
    const int length =
        opus_encode_float(encoder_.get(), block.data(), static_cast<int>(block.size() / CHANNELS),
                          packet.data(), room);
    if (length < 0) {
        return fail(fmt::format("falha ao codificar o som ({})", length));
    }
    return static_cast<std::size_t>(length);
}

}  // namespace kiv::audio::codec
