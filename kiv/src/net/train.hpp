// What one measurement endpoint records: the round trips of its pings and the statistics of the
// current test train (count, span, RFC 3550 interarrival jitter, largest gap), and the pacing of
// the trains it sends. Pure: arrival times are passed in.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "channel/msg_probe.hpp"
#include "net/datagram.hpp"

namespace kiv::net {

using Clock = std::chrono::steady_clock;

// Round-trip samples come from datagrams a peer can send at will; past this many they are
// dropped rather than grow without bound.
inline constexpr std::size_t MAX_ROUND_TRIPS = 4096;

struct Record {
    std::vector<double> round_trips_ms;
    std::optional<Clock::time_point> first_arrival;
    std::optional<Clock::time_point> last_arrival;
    std::uint64_t last_sent_us = 0;
    double jitter_ms = 0;
    double max_gap_ms = 0;
    std::uint32_t train = 0;
    std::uint32_t received = 0;

    // Forgets the previous train and counts train `id` from now on.
    void start_train(std::uint32_t id);
    // Counts one train datagram; one of another train is dropped.
    void count(const Header& datagram, Clock::time_point arrival);
    void add_round_trip(double ms);
    channel::TrainStats stats() const;
};

// Rates and durations a paced train is held to, and its datagrams: their number and when each
// is due after the train's start.
inline constexpr std::uint32_t MIN_TRAIN_KBPS = 100;
inline constexpr std::uint32_t MAX_TRAIN_KBPS = 200000;
inline constexpr std::uint32_t MAX_TRAIN_MS = 3000;

struct Pace {
    std::uint32_t count = 0;
    double per_second = 0;
    Clock::duration due(std::uint32_t index) const;
};

Pace pace(std::uint32_t kbps, std::uint32_t ms);

}  // namespace kiv::net
