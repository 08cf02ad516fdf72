// The host's bitrate controller: from each viewer report (loss, unrepaired loss, queueing delay)
// the next target in kbit/s. It halves on heavy loss, cuts by 15% on unrepaired loss or a long
// queue, creeps down 1% on a growing queue, and otherwise grows, never above 1.5 times the rate
// measured on the wire nor within 1.5 s after a cut. On top of these, a queue that grew since the
// last report caps the target at the rate the wire carried meanwhile, before it grows long enough
// for a cut or for loss.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace kiv::stream::rate {

inline constexpr std::uint64_t CEILING_AFTER_MS = 2000;
inline constexpr std::uint64_t CUT_HOLD_MS = 1500;
inline constexpr double MEASURE_WEIGHT = 0.35;

struct Bounds {
    std::uint32_t min = 0;
    std::uint32_t max = 0;
    std::uint32_t start = 0;
};

class RateController {
  public:
    // min > max is a fatal error of the calling thread.
    explicit RateController(Bounds bounds);

    std::uint32_t on_report(double loss, double unrecovered, float delay_ms, std::uint64_t now_ms);
    // One sample of the rate sent on the wire, kbit/s, into the smoothed measurement.
    void measured_sample(double kbps);

    std::uint32_t current() const { return current_; }
    std::optional<double> measured() const { return measured_; }
    std::optional<std::uint32_t> ceiling() const { return ceiling_; }

  private:
    std::uint64_t since_cut(std::uint64_t now_ms) const;
    void cut(double factor, std::uint64_t now_ms);
    void grow();
    // The rate the wire carried while the queue grew since the last report; nothing otherwise.
    std::optional<std::uint32_t> carried(float delay_ms, std::uint64_t now_ms);

    struct Queue {
        float delay_ms;
        std::uint64_t at_ms;
    };

    std::optional<std::uint64_t> last_cut_;
    std::optional<double> measured_;
    std::optional<std::uint32_t> ceiling_;
    std::optional<Queue> last_queue_;  // the previous report's
    std::uint32_t min_;
    std::uint32_t max_;
    std::uint32_t current_;
};

}  // namespace kiv::stream::rate
