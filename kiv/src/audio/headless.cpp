#include "audio/headless.hpp"

#include <chrono>
#include <cmath>
#include <numbers>

#include "audio/clock.hpp"

namespace kiv::audio::headless {
namespace {

// A thread that runs `step` every `period` until destroyed.
class Ticker : public Stream {
  public:
    Ticker(std::chrono::microseconds period, std::function<void()> step, std::function<void()> end)
        : step_(std::move(step)), end_(std::move(end)), thread_([this, period] {
              auto next = std::chrono::steady_clock::now();
              while (!stop_) {
                  step_();
                  next += period;
                  std::this_thread::sleep_until(next);
              }
          }) {}
    ~Ticker() override {
        stop_ = true;
        thread_.join();
        // Releases what the step holds (a capture's sender: the send loop sees the end).
        step_ = nullptr;
        end_();
    }

  private:
    std::atomic<bool> stop_{false};
    std::function<void()> step_;
    std::function<void()> end_;
    std::thread thread_;
};

}  // namespace

Platform::Platform() {
    outputs.push_back({"null", "Saída de teste (null)", true, true});
}

Result<std::vector<Device>> Platform::devices() {
    return outputs;
}

Result<Device> Platform::default_output() {
    if (no_default)
        return fail("nenhuma saída de som neste computador");
    for (const auto& device : outputs)
        if (device.output && device.is_default)
            return device;
    return fail("nenhuma saída de som neste computador");
}

Result<StreamFormat> Platform::output_format(const Device&) {
    return format;
}

Result<std::unique_ptr<Stream>> Platform::open_output(const Device& device,
                                                      const StreamFormat& chosen, bool,
                                                      Render render, StreamFailed failed,
                                                      BufferReport buffered) {
    auto record = std::make_shared<Played>();
    record->device = device;
    record->format = chosen;
    record->fail = std::move(failed);
    record->buffered = std::move(buffered);
    played.with([&](std::vector<std::shared_ptr<Played>>& list) { list.push_back(record); });
    const std::size_t frames = buffer_frames;
    const auto period = std::chrono::microseconds(frames * 1'000'000 / chosen.rate);
    record->buffered(static_cast<std::uint64_t>(period.count()), false);
    auto step = [record, render = std::move(render), frames, chosen, scratch = std::vector<float>(),
                 shorts = std::vector<std::int16_t>()]() mutable {
        std::vector<float> buffer(frames * chosen.channels);
        if (chosen.format == SampleFormat::S16) {
            shorts.resize(buffer.size());
            render_s16(shorts, scratch, chosen.channels, chosen.rate, 0, render);
            for (std::size_t i = 0; i < shorts.size(); ++i)
                buffer[i] = static_cast<float>(shorts[i]) / 32767.0f;
        } else {
            render(buffer, chosen.channels, chosen.rate, 0);
        }
        record->samples.with([&](std::vector<float>& kept) {
            kept.insert(kept.end(), buffer.begin(), buffer.end());
            if (kept.size() > MAX_KEPT)
                kept.erase(kept.begin(), kept.begin() + (kept.size() - MAX_KEPT));
        });
    };
    return std::make_unique<Ticker>(period, std::move(step), [record] { record->open = false; });
}

Result<Capture> Platform::start_capture(bool, chan::Sender<Chunk> chunks) {
    if (capture_error)
        return fail(*capture_error);
    const Tone shape = tone;
    const auto period = std::chrono::microseconds(
        static_cast<std::int64_t>(static_cast<double>(shape.chunk_frames) * 1e6 / shape.rate));
    auto step = [chunks = std::move(chunks), shape, frame = std::uint64_t{0}]() mutable {
        std::vector<float> raw;
        raw.reserve(shape.chunk_frames * shape.channels);
        for (std::size_t i = 0; i < shape.chunk_frames; ++i, ++frame) {
            const double phase = 2 * std::numbers::pi * shape.hz * static_cast<double>(frame);
            const auto value = static_cast<float>(shape.amplitude * std::sin(phase / shape.rate));
            for (unsigned c = 0; c < shape.channels; ++c)
                raw.push_back(value);
        }
        (void)chunks.offer({stereo_frames(raw, shape.channels), mono_us()});
    };
    ++captures;
    auto stream = std::make_unique<Ticker>(period, std::move(step), [this] { --captures; });
    return Capture{std::move(stream), shape.rate};
}

}  // namespace kiv::audio::headless
