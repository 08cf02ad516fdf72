// The headless stand-in of the sound system, for tests and benchmarks: outputs driven by their
// own clock that record what they played and can be made to fail, and a capture that generates
// a tone at a chosen rate and chunk size, or fails on demand.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/platform.hpp"
#include "guarded.hpp"

namespace kiv::audio::headless {

struct Tone {
    double rate = 48'000;
    std::size_t chunk_frames = 256;
    double hz = 1'000;
    float amplitude = 0.5f;
    unsigned channels = 2;  // generated channels, turned into stereo chunks
};

// What one output stream played, shared with the test.
struct Played {
    Device device;
    StreamFormat format;
    Guarded<std::vector<float>> samples;  // the newest MAX_KEPT samples
    std::atomic<bool> open{true};
    StreamFailed fail;      // raises the stream's error as the backend would
    BufferReport buffered;  // reports on the server's buffer as the backend would
};

class Platform : public audio::Platform {
  public:
    static constexpr std::size_t MAX_KEPT = 48'000 * 2 * 10;

    Platform();
    // Outputs listed in order; the first is the default unless set otherwise.
    std::vector<Device> outputs;
    StreamFormat format{2, 48'000, SampleFormat::F32};
    std::size_t buffer_frames = 480;
    Tone tone;
    std::optional<std::string> capture_error;
    std::optional<std::string> no_default;

    Guarded<std::vector<std::shared_ptr<Played>>> played;
    std::atomic<int> captures{0};  // running now

    Result<std::vector<Device>> devices() override;
    Result<Device> default_output() override;
    Result<StreamFormat> output_format(const Device& device) override;
    Result<std::unique_ptr<Stream>> open_output(const Device& device, const StreamFormat& format,
                                                bool follows_default, Render render,
                                                StreamFailed failed,
                                                BufferReport buffered) override;
    Result<Capture> start_capture(bool mute, chan::Sender<Chunk> chunks) override;
};

}  // namespace kiv::audio::headless
