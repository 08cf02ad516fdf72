// The sound output of a listening session: the device chosen by KIV_AUDIO_OUTPUT or the
// system's default, a stream in the device's own format fed from the session's playout buffer at
// the playback volume, timing samples for the statistics, and an error flag raised when the
// stream fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "audio/platform.hpp"
#include "audio/playout.hpp"
#include "audio/stats.hpp"
#include "guarded.hpp"

namespace kiv::audio {

// The live playback volume in thousandths (0..1000), read by every output callback.
extern std::atomic<std::uint32_t> VOLUME;

// volume clamped to 0..1, ×1000, rounded half away from zero; not a number gives 0.
std::uint32_t volume_thousandths(double volume);

struct Output {
    std::string device_name;
    std::unique_ptr<Stream> stream;
    std::shared_ptr<std::atomic<bool>> failed;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
};

using SharedPlayout = std::shared_ptr<Guarded<playout::Playout>>;
using SharedMeasures = std::shared_ptr<Guarded<Measures>>;

// Playing when it returns.
Result<Output> open_output(const SharedPlayout& playout, const SharedMeasures& measures);

std::string device_name(const Device& device);

// The data callback: fill from the playout buffer, the volume on a square curve, then the
// timing sample at mono_us + latency.
void on_output_data(std::span<float> out, unsigned channels, std::uint32_t rate,
                    std::uint64_t latency_us, Guarded<playout::Playout>& playout,
                    Guarded<Measures>& measures);
void on_output_error(const std::string& text, std::atomic<bool>& failed);

// The device KIV_AUDIO_OUTPUT (lower-cased) names among `devices`: the first output whose
// lower-cased name contains it.
Result<Device> device_named(std::string_view wanted, const std::vector<Device>& devices);

// Output streams of this process open now: while any is, this computer captures nothing, so
// forwarded sound can never be captured and sent back.
int open_outputs();

}  // namespace kiv::audio
