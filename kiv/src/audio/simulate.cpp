#include "audio/simulate.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "audio/codec.hpp"
#include "audio/stats.hpp"
#include "audio/wire.hpp"
#include "thread.hpp"

namespace kiv::audio::simulate {
namespace {

using codec::BLOCK_FRAMES;
using codec::BLOCK_SAMPLES;

// The two computers' clocks are unrelated; only the model knows the true time.
constexpr std::uint64_t SOURCE_CLOCK_AHEAD_US = 3'000'000'000;
constexpr std::uint64_t LISTENER_CLOCK_AHEAD_US = 20'000'000;
constexpr double BLOCK_US = 10'000;

// SplitMix64: the same numbers on every platform.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    double uniform() { return static_cast<double>(next() >> 11) * 0x1p-53; }

  private:
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        return z ^ (z >> 31);
    }
    std::uint64_t state_;
};

struct Arrival {
    double at_us;  // true time
    std::vector<std::uint8_t> datagram;
};

noise::SecretKey session_key() {
    std::vector<std::uint8_t> bytes(noise::KEY_LEN);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return noise::SecretKey(bytes);
}

// Extra delay of a datagram sent at `sent_us` by a link that stalls periodically: everything
// sent during a stall waits for its end.
double spike_delay_us(const Link& link, double sent_us) {
    if (link.spike_ms <= 0 || link.spike_every_s <= 0) {
        return 0;
    }
    const double period = link.spike_every_s * 1e6;
    const double into = std::fmod(sent_us, period) - (period - link.spike_ms * 1000);
    return into > 0 ? link.spike_ms * 1000 - into : 0;
}

class Sender {
  public:
    Sender(const Scenario& scenario, const noise::SecretKey& key)
        : scenario_(scenario), sealer_(key, wire::SOURCE_SOUND), random_(scenario.link.seed) {
        auto encoder = codec::Encoder::create();
        if (!encoder) {
            panic(encoder.error().message);
        }
        encoder_.emplace(std::move(*encoder));
    }

    // Every datagram of the run in order of arrival.
    std::vector<Arrival> send_all(Result& result) {
        std::vector<Arrival> arrivals;
        const auto blocks = static_cast<std::uint64_t>(scenario_.seconds * 100);
        for (std::uint64_t k = 0; k < blocks; ++k) {
            send(k, arrivals, result);
        }
        std::ranges::stable_sort(arrivals, {}, &Arrival::at_us);
        return arrivals;
    }

  private:
    void send(std::uint64_t k, std::vector<Arrival>& arrivals, Result& result) {
        const double sent_us = static_cast<double>(k) * BLOCK_US;
        const double outage_start = scenario_.outage_at_s * 1e6;
        if (sent_us >= outage_start && sent_us < outage_start + scenario_.outage_s * 1e6) {
            return;
        }
        const auto samples = tone_block(scenario_.tone_hz, k);
        std::vector<std::uint8_t> packet(codec::MAX_PACKET);
        const auto length = encoder_->encode(samples, packet);
        if (!length) {
            panic(length.error().message);
        }
        packet.resize(*length);
        const auto datagram = wire::seal(
            sealer_, wire::Frame{static_cast<std::uint32_t>(k),
                                 static_cast<std::uint64_t>(sent_us) + SOURCE_CLOCK_AHEAD_US,
                                 std::move(packet)});
        ++result.sent;
        const Link& link = scenario_.link;
        const int copies = random_.uniform() < link.duplicate ? 2 : 1;
        bool arrived = false;
        for (int copy = 0; copy < copies; ++copy) {
            const bool lost = random_.uniform() < link.loss;
            const double delay_us = link.delay_ms * 1000 +
                                    random_.uniform() * link.jitter_ms * 1000 +
                                    spike_delay_us(link, sent_us);
            if (!lost) {
                arrivals.push_back({sent_us + delay_us, datagram});
                arrived = true;
            }
        }
        result.never_arrived += arrived ? 0 : 1;
    }

    const Scenario& scenario_;
    std::optional<codec::Encoder> encoder_;
    wire::Sealer sealer_;
    Random random_;
};

class Listener {
  public:
    Listener(const Scenario& scenario, const noise::SecretKey& key, Result& result)
        : scenario_(scenario), opener_(key, wire::SOURCE_SOUND), result_(result) {
        auto decoder = codec::new_decoder();
        if (!decoder) {
            panic(decoder.error().message);
        }
        playout_.emplace(std::move(*decoder));
    }

    void run(const std::vector<Arrival>& arrivals) {
        const Device& device = scenario_.device;
        const double buffer_us = static_cast<double>(device.buffer_frames) * 1e6 /
                                 (device.rate * (1 + device.clock_error));
        std::vector<float> buffer(device.buffer_frames * codec::CHANNELS);
        std::size_t next_arrival = 0;
        for (double now = 0; now < scenario_.seconds * 1e6; now += buffer_us) {
            for (; next_arrival < arrivals.size() && arrivals[next_arrival].at_us <= now;
                 ++next_arrival) {
                receive(arrivals[next_arrival]);
            }
            const auto capture = playout_->fill(buffer, codec::CHANNELS, device.rate);
            if (now >= scenario_.settled_after_s * 1e6) {
                observe_settled(now + buffer_us, capture, buffer);
            } else {
                start_ = playout_->counters();
            }
        }
        finish();
    }

  private:
    void receive(const Arrival& arrival) {
        auto packet = wire::open(opener_, arrival.datagram);
        auto* frame = packet ? std::get_if<wire::Frame>(&*packet) : nullptr;
        if (frame == nullptr) {
            panic("datagrama de som simulado não abriu");
        }
        playout_->push(frame->sequence, frame->capture_us, std::move(frame->opus),
                       static_cast<std::uint64_t>(arrival.at_us) + LISTENER_CLOCK_AHEAD_US);
    }

    // The buffer filled at `heard_us` (true time) is heard one buffer later.
    void observe_settled(double heard_us, std::optional<std::uint64_t> capture,
                         std::span<const float> buffer) {
        if (capture) {
            const double captured_us =
                static_cast<double>(*capture) - static_cast<double>(SOURCE_CLOCK_AHEAD_US);
            delays_.push_back((heard_us - captured_us) / 1000);
        }
        result_.max_depth_error_ms =
            std::max(result_.max_depth_error_ms, std::abs(playout_->depth() - playout_->target()));
        if (scenario_.keep_output) {
            result_.output.insert(result_.output.end(), buffer.begin(), buffer.end());
        }
    }

    void finish() {
        const playout::Counters& end = playout_->counters();
        result_.counters = end;
        result_.settled = {end.received - start_.received,
                           end.late - start_.late,
                           end.duplicates - start_.duplicates,
                           end.concealed - start_.concealed,
                           end.cuts - start_.cuts,
                           end.discarded - start_.discarded,
                           end.inserted - start_.inserted,
                           end.restarts - start_.restarts};
        result_.target_ms = playout_->target();
        result_.depth_ms = playout_->depth();
        result_.jitter_ms = playout_->jitter();
        std::tie(result_.delay_p50_ms, result_.delay_p95_ms) = percentiles(delays_);
    }

    const Scenario& scenario_;
    wire::Opener opener_;
    std::optional<playout::Playout> playout_;
    Result& result_;
    playout::Counters start_;
    std::vector<double> delays_;
};

}  // namespace

std::vector<float> tone_block(double frequency, std::uint64_t index) {
    std::vector<float> samples(BLOCK_SAMPLES);
    for (std::size_t f = 0; f < BLOCK_FRAMES; ++f) {
        const double frame = static_cast<double>(index * BLOCK_FRAMES + f);
        const auto value = static_cast<float>(
            0.3 * std::sin(2 * std::numbers::pi * frequency * frame / codec::RATE));
        samples[2 * f] = value;
        samples[2 * f + 1] = value;
    }
    return samples;
}

Result run(const Scenario& scenario) {
    const noise::SecretKey key = session_key();
    Result result;
    const auto arrivals = Sender(scenario, key).send_all(result);
    Listener(scenario, key, result).run(arrivals);
    return result;
}

}  // namespace kiv::audio::simulate
