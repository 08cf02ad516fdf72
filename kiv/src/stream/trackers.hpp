// The viewer's view of the path: which datagrams are missing and when to ask for them again
// (LossTracker), and how much queueing delay the path adds above its best case (DelayTracker).
// Both take the present time from their caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "stream/wire.hpp"

namespace kiv::stream::wire {

inline constexpr std::uint64_t MAX_TRACKED_JUMP = 1000;
inline constexpr auto FIRST_NACK_AFTER = std::chrono::milliseconds(3);
inline constexpr auto NACK_REPEAT = std::chrono::milliseconds(30);
inline constexpr std::uint8_t NACK_TRIES = 5;
inline constexpr auto GIVE_UP_AFTER = std::chrono::milliseconds(200);

enum class Arrival : std::uint8_t { New = 0, Late = 1, Duplicate = 2 };

// Datagram counts of one report interval, saturating.
struct IntervalCounts {
    std::uint32_t expected = 0;
    std::uint32_t missing = 0;
    std::uint32_t lost = 0;
};

class LossTracker {
  public:
    Arrival on_packet(std::uint64_t counter, Instant now);
    // The counters to request now, at most MAX_NACK_COUNTERS.
    std::vector<std::uint64_t> nacks(Instant now);
    // The interval's counts, which start again from 0.
    IntervalCounts take_counts();

    const IntervalCounts& counts() const { return counts_; }
    std::size_t gaps() const { return gaps_.size(); }

  private:
    struct Missing {
        Instant first_seen;
        Instant last_nack;
        std::uint8_t tries = 0;
    };
    bool due(const Missing& missing, Instant now) const;

    std::optional<std::uint64_t> highest_;
    std::map<std::uint64_t, Missing> gaps_;
    IntervalCounts counts_;
};

inline constexpr std::size_t DELAY_HISTORY = 100;

class DelayTracker {
  public:
    void sample(std::int64_t delay_us);
    // The interval's queueing delay in ms over the lowest of the recent interval minima; 0
    // without samples. Starts a new interval.
    float finish_interval();

  private:
    std::optional<std::int64_t> minimum_;
    std::deque<std::int64_t> minima_;
    std::int64_t sum_ = 0;
    std::int64_t count_ = 0;
};

}  // namespace kiv::stream::wire
