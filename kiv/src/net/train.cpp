#include "train.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kiv::net {
namespace {

double milliseconds(Clock::duration elapsed) {
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

}  // namespace

void Record::start_train(std::uint32_t id) {
    first_arrival.reset();
    last_arrival.reset();
    last_sent_us = 0;
    jitter_ms = 0;
    max_gap_ms = 0;
    train = id;
    received = 0;
}

void Record::count(const Header& datagram, Clock::time_point arrival) {
    if (datagram.train != train)
        return;
    if (!last_arrival) {
        first_arrival = arrival;
    } else {
        double gap = std::max(0.0, milliseconds(arrival - *last_arrival));
        max_gap_ms = std::max(max_gap_ms, gap);
        // Wrapping difference read as signed: a reordered datagram gives a negative spacing.
        auto sent_spacing_us = static_cast<std::int64_t>(datagram.sent_us - last_sent_us);
        double transit_change = gap - static_cast<double>(sent_spacing_us) / 1000.0;
        jitter_ms += (std::abs(transit_change) - jitter_ms) / 16.0;
    }
    last_arrival = arrival;
    last_sent_us = datagram.sent_us;
    received += 1;
}

void Record::add_round_trip(double ms) {
    if (round_trips_ms.size() < MAX_ROUND_TRIPS)
        round_trips_ms.push_back(ms);
}

channel::TrainStats Record::stats() const {
    double span = first_arrival && last_arrival ? milliseconds(*last_arrival - *first_arrival) : 0;
    return {received, span, jitter_ms, max_gap_ms};
}

Clock::duration Pace::due(std::uint32_t index) const {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(index / per_second));
}

Pace pace(std::uint32_t kbps, std::uint32_t ms) {
    double rate = std::clamp(kbps, MIN_TRAIN_KBPS, MAX_TRAIN_KBPS);
    double duration = std::min(ms, MAX_TRAIN_MS);
    double per_second = rate * 1000.0 / (TRAIN_DATAGRAM * 8);
    double count = std::ceil(duration * per_second / 1000.0);
    constexpr double most = std::numeric_limits<std::uint32_t>::max();
    return {static_cast<std::uint32_t>(std::clamp(count, 0.0, most)), per_second};
}

}  // namespace kiv::net
