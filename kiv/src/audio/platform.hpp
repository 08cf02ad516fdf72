// The sound system as forwarding needs it, behind one small interface: the output devices and
// the default one, an output stream fed by a render callback, and the capture of everything the
// computer plays. The product uses the PulseAudio backend; tests install the headless stand-in.
// Also the portable pieces both backends share: the rules that turn captured frames into a
// stereo chunk, and the 16-bit path.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "chan.hpp"
#include "error.hpp"

namespace kiv::audio {

// The sound of one capture cycle: interleaved stereo floats at the capture rate and the capture
// time of the first frame on mono_us.
struct Chunk {
    std::vector<float> samples;
    std::uint64_t capture_us = 0;
};

// Capacity of the bounded queue (`chan::bounded`) from one capture to one send loop.
inline constexpr std::size_t CHUNK_QUEUE = 256;

// The interleaved stereo chunk of `frames` whole frames of `channels` interleaved floats: left is
// channel 0, right is channel 1 (channel 0 again for mono), later channels are dropped, a partial
// frame at the end is left out.
std::vector<float> stereo_frames(std::span<const float> interleaved, unsigned channels);

enum class SampleFormat { F32, S16 };

struct Device {
    std::string id;    // what the backend opens
    std::string name;  // what people and KIV_AUDIO_OUTPUT match
    bool output = true;
    bool is_default = false;
};

struct StreamFormat {
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    SampleFormat format = SampleFormat::F32;
};

// Fills `out` (interleaved floats) for a device of `channels` at `rate`; latency_us is how long
// until the buffer's first frame is heard.
using Render = std::function<void(std::span<float> out, unsigned channels, std::uint32_t rate,
                                  std::uint64_t latency_us)>;
// Called from the backend's threads when a stream fails, with the backend's text.
using StreamFailed = std::function<void(const std::string& text)>;
// Called from the backend's threads with the length of the sound server's buffer ahead of an
// output stream: when the stream starts, at each change, and with `underflow` each time the
// server ran out of sound to play.
using BufferReport = std::function<void(std::uint64_t buffer_us, bool underflow)>;

// The 16-bit path: renders into `scratch` (resized, new places 0) and converts each sample with
// clamping to -1..1, ×32,767 and truncation toward zero.
void render_s16(std::span<std::int16_t> out, std::vector<float>& scratch, unsigned channels,
                std::uint32_t rate, std::uint64_t latency_us, const Render& render);

// A running stream; destroying it stops it and releases what it holds.
class Stream {
  public:
    virtual ~Stream() = default;
};

struct Capture {
    std::unique_ptr<Stream> stream;
    double rate = 0;  // of the chunks' samples
};

class Platform {
  public:
    virtual ~Platform() = default;
    // Every device, outputs and the rest, in the backend's order.
    virtual Result<std::vector<Device>> devices() = 0;
    // The system's default output; "nenhuma saída de som neste computador" when there is none.
    virtual Result<Device> default_output() = 0;
    virtual Result<StreamFormat> output_format(const Device& device) = 0;
    // Playing when it returns. `follows_default`: the stream fails when the default output
    // changes. The device's disappearance fails it too.
    virtual Result<std::unique_ptr<Stream>> open_output(const Device& device,
                                                        const StreamFormat& format,
                                                        bool follows_default, Render render,
                                                        StreamFailed failed,
                                                        BufferReport buffered) = 0;
    // Everything this computer plays, as chunks offered to `chunks` without waiting (a full
    // queue drops the chunk). The capture lets go of `chunks` when it ends, so the receiver
    // learns that the capture stopped. With `mute` the speakers stay silent while it runs.
    virtual Result<Capture> start_capture(bool mute, chan::Sender<Chunk> chunks) = 0;
    // Undoes what a killed process left behind (mute sinks); called when the service starts.
    virtual void clean_leftovers() {}
};

// The platform in use: the PulseAudio backend unless a test installed another.
std::shared_ptr<Platform> platform();
void use_platform(std::shared_ptr<Platform> replacement);

}  // namespace kiv::audio
