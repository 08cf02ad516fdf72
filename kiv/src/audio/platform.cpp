#include "audio/platform.hpp"

#include <algorithm>
#include <cmath>

#include "audio/pulse.hpp"

namespace kiv::audio {

bool ChunkQueue::offer(Chunk chunk) {
    {
        std::lock_guard guard(lock_);
        if (closed_ || chunks_.size() >= capacity_)
            return false;
        chunks_.push_back(std::move(chunk));
    }
    ready_.notify_one();
    return true;
}

void ChunkQueue::close() {
    {
        std::lock_guard guard(lock_);
        closed_ = true;
    }
    ready_.notify_all();
}

std::expected<Chunk, chan::RecvError> ChunkQueue::receive(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    ready_.wait_for(guard, timeout, [&] { return !chunks_.empty() || closed_; });
    if (!chunks_.empty()) {
        Chunk chunk = std::move(chunks_.front());
        chunks_.pop_front();
        return chunk;
    }
    return std::unexpected(closed_ ? chan::RecvError::Disconnected : chan::RecvError::Timeout);
}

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
