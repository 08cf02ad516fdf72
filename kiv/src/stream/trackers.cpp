#include "stream/trackers.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace kiv::stream::wire {
namespace {

void add_saturating(std::uint32_t& total, std::uint64_t amount) {
    const std::uint64_t sum = std::uint64_t{total} + amount;
    total = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
}

// Delay samples mix two unrelated clocks, so their sums are kept from wrapping.
std::int64_t add_saturating(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    return out;
}

std::int64_t sub_saturating(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out))
        return b < 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    return out;
}

}  // namespace

Arrival LossTracker::on_packet(std::uint64_t counter, Instant now) {
    if (!highest_) {
        highest_ = counter;
        add_saturating(counts_.expected, 1);
        return Arrival::New;
    }
    if (counter <= *highest_)
        return gaps_.erase(counter) != 0 ? Arrival::Late : Arrival::Duplicate;
    const std::uint64_t gap = counter - *highest_ - 1;
    if (gap <= MAX_TRACKED_JUMP) {
        for (std::uint64_t missing = *highest_ + 1; missing < counter; ++missing)
            gaps_.emplace(missing, Missing{now, now, 0});
    } else {
        add_saturating(counts_.lost, gap);
    }
    add_saturating(counts_.expected, gap + 1);
    add_saturating(counts_.missing, gap);
    highest_ = counter;
    return Arrival::New;
}

bool LossTracker::due(const Missing& missing, Instant now) const {
    if (missing.tries == 0)
        return now - missing.first_seen >= FIRST_NACK_AFTER;
    return missing.tries < NACK_TRIES && now - missing.last_nack >= NACK_REPEAT;
}

std::vector<std::uint64_t> LossTracker::nacks(Instant now) {
    std::vector<std::uint64_t> listed;
    for (auto entry = gaps_.begin(); entry != gaps_.end();) {
        Missing& missing = entry->second;
        if (now - missing.first_seen > GIVE_UP_AFTER) {
            add_saturating(counts_.lost, 1);
            entry = gaps_.erase(entry);
            continue;
        }
        if (listed.size() < MAX_NACK_COUNTERS && due(missing, now)) {
            listed.push_back(entry->first);
            ++missing.tries;
            missing.last_nack = now;
        }
        ++entry;
    }
    return listed;
}

IntervalCounts LossTracker::take_counts() {
    return std::exchange(counts_, IntervalCounts{});
}

void DelayTracker::sample(std::int64_t delay_us) {
    minimum_ = minimum_ ? std::min(*minimum_, delay_us) : delay_us;
    sum_ = add_saturating(sum_, delay_us);
    ++count_;
}

float DelayTracker::finish_interval() {
    const auto minimum = std::exchange(minimum_, std::nullopt);
    if (count_ < 1 || !minimum)
        return 0;
    const std::int64_t mean = sum_ / count_;
    sum_ = 0;
    count_ = 0;
    minima_.push_back(*minimum);
    if (minima_.size() > DELAY_HISTORY)
        minima_.pop_front();
    const std::int64_t lowest = *std::min_element(minima_.begin(), minima_.end());
    const std::int64_t above = sub_saturating(mean, lowest);
    return static_cast<float>(std::max<std::int64_t>(above, 0)) / 1000.0f;
}

}  // namespace kiv::stream::wire
