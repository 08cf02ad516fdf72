// The viewer's video decoder over libavcodec: one access unit in, its picture out, with no delay
// (low-delay mode, slice threads only, one packet per access unit). A hostile parameter set
// cannot make it allocate pictures beyond MAX_PIXELS. Refusals carry the texts the viewer shows.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "error.hpp"
#include "png/png.hpp"
#include "video/nal.hpp"

struct AVCodecContext;
struct AVFrame;

namespace kiv::video {

// The largest picture the decoder accepts: an 8K monitor.
inline constexpr std::int64_t MAX_PIXELS = 7680LL * 4320LL;

// A decoded picture in planar YUV 4:2:0, shared without copying.
class Picture {
  public:
    struct Plane {
        const std::uint8_t* data = nullptr;
        int pitch = 0;
    };

    int width() const;
    int height() const;
    // 0: luma, 1 and 2: the two chroma planes.
    Plane plane(int index) const;
    // RGBA rows top to bottom, for snapshots.
    Result<png::Picture> to_rgba() const;

  private:
    friend class Decoder;
    explicit Picture(std::shared_ptr<const AVFrame> frame) : frame_(std::move(frame)) {}
    std::shared_ptr<const AVFrame> frame_;
};

// The refusal of a parameter set longer than MAX_PARAMETER_SET, in the decoder's words.
Error oversized_parameter_set();

// Whether this system has a decoder for the codec.
bool decoder_available(Codec codec);

class Decoder {
  public:
    // "parâmetros de vídeo recusados pelo sistema (código {})" when it will not open.
    static Result<Decoder> open(Codec codec);

    Decoder(Decoder&&) noexcept = default;
    Decoder& operator=(Decoder&&) noexcept = default;
    ~Decoder();

    // Decodes one whole access unit (Annex-B). Its picture, or nothing while the decoder holds
    // it back; "o decodificador recusou o quadro: {}" for a refused or corrupt picture, "sem
    // memória para o quadro (código {})" when the packet cannot be made.
    Result<std::optional<Picture>> decode(Unit access_unit);

  private:
    struct ContextFree {
        void operator()(AVCodecContext* context) const;
    };
    explicit Decoder(std::unique_ptr<AVCodecContext, ContextFree> context)
        : context_(std::move(context)) {}

    std::unique_ptr<AVCodecContext, ContextFree> context_;
};

}  // namespace kiv::video
