#include "support/stream_sim.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <variant>

#include "stream/receive.hpp"
#include "stream/send.hpp"

namespace kiv::test {

using namespace std::chrono_literals;
using stream::Bytes;
using stream::Instant;

namespace {

constexpr std::size_t HEADER = 5;

std::uint8_t pattern(std::uint32_t n, std::size_t i) {
    return static_cast<std::uint8_t>(n * 31 + i * 7 + (i >> 8));
}

}  // namespace

Bytes scripted_frame(std::uint32_t n, bool key, std::size_t size) {
    Bytes bytes(std::max(size, HEADER));
    for (std::size_t i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
    bytes[4] = key ? 1 : 0;
    for (std::size_t i = HEADER; i < bytes.size(); ++i)
        bytes[i] = pattern(n, i);
    return bytes;
}

std::optional<ScriptedHeader> read_scripted_frame(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < HEADER || bytes[4] > 1)
        return std::nullopt;
    ScriptedHeader header;
    for (std::size_t i = 0; i < 4; ++i)
        header.n = (header.n << 8) | bytes[i];
    header.key = bytes[4] == 1;
    for (std::size_t i = HEADER; i < bytes.size(); ++i)
        if (bytes[i] != pattern(header.n, i))
            return std::nullopt;
    return header;
}

ScriptedSource::ScriptedSource(chan::Sender<stream::EncodedFrame> frames, ScriptOptions options,
                               std::shared_ptr<ScriptLog> log,
                               std::function<std::uint64_t()> wall_us)
    : frames_(std::move(frames)),
      options_(options),
      log_(std::move(log)),
      wall_us_(std::move(wall_us)) {}

std::chrono::microseconds ScriptedSource::interval() const {
    return std::chrono::microseconds(1'000'000 / options_.fps);
}

Result<void> ScriptedSource::tick(std::uint32_t target_kbps, bool keyframe_demand) {
    const std::uint32_t n = log_->ticks++;
    const bool key = n == 0 || keyframe_demand;
    if (keyframe_demand)
        log_->demanded_at_tick.push_back(n);
    log_->targets.push_back(target_kbps);
    double size = static_cast<double>(target_kbps) * 1000 / 8 / options_.fps;
    if (key)
        size *= options_.keyframe_factor;
    frames_.send(stream::EncodedFrame{scripted_frame(n, key, static_cast<std::size_t>(size)),
                                      wall_us_(), key});
    return {};
}

namespace {

struct ToViewer {
    Bytes datagram;
};
struct ToHost {
    Bytes datagram;
};
using Event = std::variant<ToViewer, ToHost>;

// Both cores, the scripted source and the simulated path, driven by one event queue.
class Simulation {
  public:
    explicit Simulation(const SimConfig& config)
        : config_(config),
          start_(Instant{} + 1h),
          shared_(std::make_shared<std::atomic<bool>>(false), config.bounds.start, start_),
          draw_(config.path.loss),
          pacer_(std::chrono::microseconds(1'000'000 / config.script.fps), start_),
          cutter_(key_, start_),
          feedback_(key_, config.bounds, start_),
          receiver_(key_, "sim", 0, std::make_shared<std::atomic<bool>>(true), start_) {
        if (config.path.kbps)
            queue_.emplace(*config.path.kbps, start_);
        auto [sender, receiver] = chan::channel<stream::EncodedFrame>();
        encoded_.emplace(std::move(receiver));
        source_.emplace(std::move(sender), config.script, log_, [this] { return wall(now_); });
    }

    SimResult run() {
        now_ = start_;
        for (auto& hello : receiver_.hellos())
            to_host(std::move(hello), now_);
        const Instant end = start_ + config_.duration;
        Instant next_poll = start_;
        while (now_ < end) {
            const Instant tick = pacer_.next_tick();
            const Instant event = events_.empty() ? end : events_.begin()->first;
            now_ = std::min({tick, event, next_poll});
            if (now_ >= end)
                break;
            if (now_ == event && !events_.empty()) {
                auto item = std::move(events_.begin()->second);
                events_.erase(events_.begin());
                deliver(std::move(item));
            } else if (now_ == tick) {
                host_tick();
            } else {
                viewer_step();
                next_poll = now_ + 5ms;
            }
        }
        result_.ticks = log_->ticks;
        result_.keyframes = pacer_.keyframes();
        return std::move(result_);
    }

  private:
    std::chrono::microseconds since_start(Instant at) const {
        return std::chrono::duration_cast<std::chrono::microseconds>(at - start_);
    }
    std::uint64_t wall(Instant at) const {
        return 1'700'000'000'000'000u + static_cast<std::uint64_t>(since_start(at).count());
    }
    bool blacked_out(Instant at) const {
        return std::any_of(config_.path.blackouts.begin(), config_.path.blackouts.end(),
                           [&](const auto& window) {
                               return at >= start_ + window.first && at < start_ + window.second;
                           });
    }

    // The host's link: the loss draw, then the rate queue, then the path's delay.
    void to_viewer(noise::ByteView datagram, Instant offered) {
        ++result_.datagrams;
        if (draw_.drop() || blacked_out(offered))
            return;
        Instant leaves = offered;
        if (queue_) {
            const auto admitted = queue_->admit(datagram.size(), offered);
            if (!admitted)
                return;
            leaves = *admitted;
            result_.queue_delays.emplace_back(since_start(offered),
                                              since_start(leaves) - since_start(offered));
        }
        events_.emplace(leaves + config_.path.delay,
                        ToViewer{Bytes(datagram.begin(), datagram.end())});
    }
    void to_host(Bytes datagram, Instant sent) {
        if (!blacked_out(sent))
            events_.emplace(sent + config_.path.delay, ToHost{std::move(datagram)});
    }

    void deliver(Event event) {
        if (auto* viewer = std::get_if<ToViewer>(&event)) {
            receiver_.on_datagram(viewer->datagram, now_);
            viewer_step();
            return;
        }
        feedback_.on_datagram(std::get<ToHost>(event).datagram, now_, shared_,
                              [&](noise::ByteView datagram) { to_viewer(datagram, now_); });
    }

    // What the viewer reports, read by an observer with its own opener.
    void observe(const Bytes& datagram) {
        const auto opened = observer_.open(datagram);
        const auto* report = opened ? std::get_if<stream::wire::Report>(&opened->packet) : nullptr;
        if (report && report->expected != 0)
            result_.reported_delays.emplace_back(since_start(now_), report->delay_ms);
    }

    void host_tick() {
        const bool requested = shared_.want_key.exchange(false);
        const bool demand = pacer_.demand(requested, source_->can_keyframe(), now_);
        if (demand)
            result_.demands.push_back(since_start(now_));
        result_.targets.emplace_back(since_start(now_), shared_.rate.load());
        (void)source_->tick(shared_.rate.load(), demand);
        pacer_.ticked();
        while (auto frame = encoded_->try_recv()) {
            auto sealed = cutter_.cut(*frame, now_);
            for (std::size_t i = 0; i < sealed.size(); ++i) {
                const auto pauses = static_cast<std::int64_t>(stream::send::pauses_before(i));
                to_viewer(sealed[i].datagram, now_ + pauses * stream::send::BURST_PAUSE);
                shared_.record_sent(std::move(sealed[i]));
            }
        }
        result_.resends = shared_.resends.load();
    }

    void viewer_step() {
        for (const auto& delivery : receiver_.frames(now_, wall(now_))) {
            const auto header = read_scripted_frame(delivery.frame.data);
            result_.delivered.push_back(SimFrame{header ? header->n : 0, header && header->key,
                                                 header.has_value(), since_start(now_),
                                                 delivery.latency_us});
            receiver_.delivered(delivery);
        }
        for (auto& datagram : receiver_.feedback(now_)) {
            observe(datagram);
            to_host(std::move(datagram), now_);
        }
        (void)receiver_.line(now_);
    }

    const SimConfig& config_;
    noise::SecretKey key_{Bytes(32, 0x42)};
    Instant start_;
    Instant now_;
    stream::send::Shared shared_;
    stream::send::LossDraw draw_;
    std::optional<stream::send::RateQueue> queue_;
    stream::send::Pacer pacer_;
    stream::send::FrameCutter cutter_;
    stream::send::Feedback feedback_;
    stream::receive::Receiver receiver_;
    std::shared_ptr<ScriptLog> log_ = std::make_shared<ScriptLog>();
    std::optional<chan::Receiver<stream::EncodedFrame>> encoded_;
    std::optional<ScriptedSource> source_;
    std::multimap<Instant, Event> events_;
    stream::wire::Opener observer_{key_, stream::wire::VIEWER_DIRECTION};
    SimResult result_;
};

}  // namespace

SimResult simulate(const SimConfig& config) {
    return Simulation(config).run();
}

}  // namespace kiv::test
