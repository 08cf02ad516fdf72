#include "audio/output.hpp"

#include <cmath>
#include <cstdlib>

#include "audio/clock.hpp"
#include "say.hpp"
#include "text.hpp"

namespace kiv::audio {

std::atomic<std::uint32_t> VOLUME{1000};

namespace {

std::atomic<int> outputs_open{0};

// Counts the stream as open for as long as it lives.
class Counted : public Stream {
  public:
    explicit Counted(std::unique_ptr<Stream> inner) : inner_(std::move(inner)) { ++outputs_open; }
    ~Counted() override {
        inner_.reset();
        --outputs_open;
    }

  private:
    std::unique_ptr<Stream> inner_;
};

std::string lower(std::string_view text) {
    std::string lowered(text);
    for (auto& c : lowered)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered;
}

Result<Device> choose_device(Platform& system) {
    const char* wanted = std::getenv("KIV_AUDIO_OUTPUT");
    if (!wanted)
        return system.default_output();
    auto devices = system.devices();
    if (!devices)
        return fail(fmt::format(
            "nenhuma saída de som com \"{}\" no nome (veja `kiv audio devices`)", lower(wanted)));
    return device_named(wanted, *devices);
}

}  // namespace

std::uint32_t volume_thousandths(double volume) {
    if (std::isnan(volume))
        return 0;
    return static_cast<std::uint32_t>(std::lround(std::clamp(volume, 0.0, 1.0) * 1000.0));
}

int open_outputs() {
    return outputs_open.load();
}

std::string device_name(const Device& device) {
    return device.name.empty() ? "?" : device.name;
}

Result<Device> device_named(std::string_view wanted, const std::vector<Device>& devices) {
    const auto needle = lower(wanted);
    for (const auto& device : devices)
        if (device.output && lower(device_name(device)).find(needle) != std::string::npos)
            return device;
    return fail(
        fmt::format("nenhuma saída de som com \"{}\" no nome (veja `kiv audio devices`)", needle));
}

void on_output_data(std::span<float> out, unsigned channels, std::uint32_t rate,
                    std::uint64_t latency_us, Guarded<playout::Playout>& playout,
                    Guarded<Measures>& measures) {
    auto capture =
        playout.with([&](playout::Playout& buffer) { return buffer.fill(out, channels, rate); });
    const auto volume = VOLUME.load(std::memory_order_relaxed);
    if (volume < 1000 && !out.empty()) {
        const float share = static_cast<float>(volume) / 1000.0f;
        const float gain = share * share;
        for (auto& sample : out)
            sample *= gain;
    }
    const auto play_us = mono_us() + latency_us;
    measures.with([&](Measures& m) { m.record(latency_us, capture, play_us); });
}

void on_output_error(const std::string& text, std::atomic<bool>& failed) {
    sayf("som: a saída falhou ({})", text::escape_control(text));
    failed = true;
}

Result<Output> open_output(const SharedPlayout& playout, const SharedMeasures& measures) {
    auto system = platform();
    auto device = choose_device(*system);
    if (!device)
        return std::unexpected(device.error());
    auto name = device_name(*device);
    auto format = system->output_format(*device);
    if (!format)
        return fail(fmt::format("saída {}: {}", name, format.error().text()));
    if (format->channels == 0 || format->rate == 0)
        return fail(fmt::format("saída {}: formato sem canais ou sem taxa", name));
    auto failed = std::make_shared<std::atomic<bool>>(false);
    auto render = [playout, measures](std::span<float> out, unsigned channels, std::uint32_t rate,
                                      std::uint64_t latency_us) {
        on_output_data(out, channels, rate, latency_us, *playout, *measures);
    };
    auto on_error = [failed](const std::string& text) { on_output_error(text, *failed); };
    auto buffered = [measures](std::uint64_t buffer_us, bool underflow) {
        measures->with([&](Measures& m) { m.buffered(buffer_us, underflow); });
    };
    const bool follows_default = std::getenv("KIV_AUDIO_OUTPUT") == nullptr;
    auto stream = system->open_output(*device, *format, follows_default, std::move(render),
                                      on_error, buffered);
    if (!stream)
        return fail(fmt::format("saída {}: {}", name, stream.error().text()));
    return Output{name, std::make_unique<Counted>(std::move(*stream)), failed, format->channels,
                  format->rate};
}

}  // namespace kiv::audio
