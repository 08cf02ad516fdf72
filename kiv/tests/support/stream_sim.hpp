// Stream test support: a scripted frame source whose frames carry their own number and keyframe
// flag (so a viewer can check them byte for byte), and a virtual-time simulation that runs the
// sender and receiver cores against each other through a simulated path built from the same loss
// draw and rate queue as the real link, with optional fixed delay and blackout windows.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chan.hpp"
#include "stream/rate.hpp"
#include "stream/source.hpp"
#include "stream/wire.hpp"

namespace kiv::test {

// The bytes of scripted frame n: its number, its keyframe flag, then a pattern of n.
std::vector<std::uint8_t> scripted_frame(std::uint32_t n, bool key, std::size_t size);

struct ScriptedHeader {
    std::uint32_t n = 0;
    bool key = false;
};
// The number and flag of an intact scripted frame; nothing when a byte is wrong.
std::optional<ScriptedHeader> read_scripted_frame(std::span<const std::uint8_t> bytes);

struct ScriptOptions {
    std::uint32_t fps = 60;
    double keyframe_factor = 1;  // keyframes are this many times larger
    bool can_keyframe = true;
};

// What a scripted source did, shared with the test.
struct ScriptLog {
    std::uint32_t ticks = 0;
    std::vector<std::uint32_t> demanded_at_tick;
    std::vector<std::uint32_t> targets;
};

// Frames of target × 1000 / 8 / fps bytes (times the keyframe factor for keyframes), the first
// one and every demanded one a keyframe. Destroying it closes its frame channel.
class ScriptedSource : public stream::Source {
  public:
    ScriptedSource(chan::Sender<stream::EncodedFrame> frames, ScriptOptions options,
                   std::shared_ptr<ScriptLog> log, std::function<std::uint64_t()> wall_us);
    std::chrono::microseconds interval() const override;
    Result<void> tick(std::uint32_t target_kbps, bool keyframe_demand) override;
    bool can_keyframe() const override { return options_.can_keyframe; }
    std::string describe() const override { return "fonte de teste"; }

  private:
    chan::Sender<stream::EncodedFrame> frames_;
    ScriptOptions options_;
    std::shared_ptr<ScriptLog> log_;
    std::function<std::uint64_t()> wall_us_;
};

struct SimPath {
    double loss = 0;
    std::optional<double> kbps;
    std::chrono::microseconds delay{1000};  // one way, both directions
    // Windows of simulated time in which nothing gets through in either direction.
    std::vector<std::pair<std::chrono::milliseconds, std::chrono::milliseconds>> blackouts;
};

struct SimConfig {
    SimPath path;
    stream::rate::Bounds bounds{8000, 60000, 20000};
    ScriptOptions script;
    std::chrono::milliseconds duration{10000};
};

struct SimFrame {
    std::uint32_t n = 0;
    bool key = false;
    bool intact = false;
    std::chrono::microseconds at{};
    std::uint64_t latency_us = 0;
};

struct SimResult {
    std::vector<SimFrame> delivered;
    std::uint32_t ticks = 0;
    std::vector<std::chrono::microseconds> demands;  // keyframe demands the source got
    std::uint32_t keyframes = 0;                     // the sender's count
    std::uint64_t resends = 0;
    std::uint64_t datagrams = 0;
    std::vector<std::pair<std::chrono::microseconds, std::uint32_t>> targets;  // per tick
    std::vector<std::pair<std::chrono::microseconds, float>> reported_delays;
    // Time each admitted datagram waits in the simulated rate queue, by offer time.
    std::vector<std::pair<std::chrono::microseconds, std::chrono::microseconds>> queue_delays;
};

// Runs one stream for the configured simulated time; deterministic.
SimResult simulate(const SimConfig& config);

}  // namespace kiv::test
