#include "audio/platform.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "audio/pulse.hpp"

namespace kiv::audio {

std::vector<float> stereo_frames(std::span<const float> interleaved, unsigned channels) {
    const unsigned stride = std::max(channels, 1u);
    const std::size_t frames = interleaved.size() / stride;
    std::vector<float> stereo;
    stereo.reserve(frames * 2);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const float* at = interleaved.data() + frame * stride;
        stereo.push_back(at[0]);
        stereo.push_back(stride > 1 ? at[1] : at[0]);
    }
    return stereo;
}

void render_s16(std::span<std::int16_t> out, std::vector<float>& scratch, unsigned channels,
                std::uint32_t rate, std::uint64_t latency_us, const Render& render) {
    scratch.resize(out.size());
    render(scratch, channels, rate, latency_us);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const float scaled = std::clamp(scratch[i], -1.0f, 1.0f) * 32767.0f;
        out[i] = static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
    }
}

namespace {

std::mutex platform_lock;
// Never destroyed: detached audio threads may still use it while the process exits.
std::shared_ptr<Platform>& installed() {
    static auto* held = new std::shared_ptr<Platform>();
    return *held;
}

}  // namespace

std::shared_ptr<Platform> platform() {
    std::lock_guard guard(platform_lock);
    if (!installed())
        installed() = pulse::make_platform();
    return installed();
}

void use_platform(std::shared_ptr<Platform> replacement) {
    std::lock_guard guard(platform_lock);
    installed() = std::move(replacement);
}

}  // namespace kiv::audio
