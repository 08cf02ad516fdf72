#include "stream/rate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "thread.hpp"

namespace kiv::stream::rate {
namespace {

constexpr double HEAVY_LOSS = 0.1;
constexpr double UNRECOVERED_LIMIT = 0.005;
constexpr float CUT_DELAY_MS = 40;
constexpr double GROW_LOSS = 0.03;
constexpr float GROW_DELAY_MS = 15;
constexpr float CREEP_DELAY_MS = 25;
// A queue at least this long that grew by more than this since a report at most this old.
constexpr float GROWING_QUEUE_MS = 5;
constexpr float GROWTH_MS = 1;
constexpr std::uint64_t GROWTH_WITHIN_MS = 250;

// floor(value) within the u32 range; NaN reads as 0.
std::uint32_t saturate_u32(double value) {
    if (!(value > 0))
        return 0;
    if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(std::floor(value));
}

}  // namespace

RateController::RateController(Bounds bounds) : min_(bounds.min), max_(bounds.max) {
    if (bounds.min > bounds.max)
        panic(fmt::format("min > max. min = {}, max = {}", bounds.min, bounds.max));
    current_ = std::clamp(bounds.start, min_, max_);
}

void RateController::measured_sample(double kbps) {
    const double before = measured_.value_or(0.0);
    measured_ = before + MEASURE_WEIGHT * (kbps - before);
}

std::uint64_t RateController::since_cut(std::uint64_t now_ms) const {
    return last_cut_ && now_ms > *last_cut_ ? now_ms - *last_cut_ : 0;
}

void RateController::cut(double factor, std::uint64_t now_ms) {
    const std::uint64_t since = since_cut(now_ms);
    // Every report that shows trouble cuts; only a cut well into the stream, and not right after
    // another, remembers the rate it came from.
    if (now_ms > CEILING_AFTER_MS && (!last_cut_ || since >= CUT_HOLD_MS))
        ceiling_ = current_;
    current_ = saturate_u32(static_cast<double>(current_) * factor);
    last_cut_ = now_ms;
}

void RateController::grow() {
    const std::uint32_t limit = measured_ ? std::max(min_, saturate_u32(1.5 * *measured_))
                                          : std::numeric_limits<std::uint32_t>::max();
    if (current_ >= limit)
        return;
    const bool near_ceiling =
        ceiling_ && static_cast<double>(current_) >= 0.8 * static_cast<double>(*ceiling_);
    const std::uint32_t step = near_ceiling ? std::max<std::uint32_t>(current_ / 200, 25)
                                            : std::max<std::uint32_t>(current_ / 20, 250);
    current_ =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{current_} + step, limit));
    if (ceiling_ && static_cast<double>(current_) > 1.1 * static_cast<double>(*ceiling_))
        ceiling_.reset();
}

// While the queue grows the wire carries less than is sent: sent ÷ (1 + growth ÷ elapsed), the
// rate sent being the one measured, else the target.
std::optional<std::uint32_t> RateController::carried(float delay_ms, std::uint64_t now_ms) {
    const auto before = std::exchange(last_queue_, Queue{delay_ms, now_ms});
    if (!before || now_ms <= before->at_ms || now_ms - before->at_ms > GROWTH_WITHIN_MS ||
        !(delay_ms >= GROWING_QUEUE_MS) || !(delay_ms > before->delay_ms + GROWTH_MS))
        return std::nullopt;
    const double growth = static_cast<double>(delay_ms - before->delay_ms) /
                          static_cast<double>(now_ms - before->at_ms);
    const double sent = measured_.value_or(static_cast<double>(current_));
    return saturate_u32(sent / (1.0 + growth));
}

std::uint32_t RateController::on_report(double loss, double unrecovered, float delay_ms,
                                        std::uint64_t now_ms) {
    const bool held = last_cut_ && since_cut(now_ms) < CUT_HOLD_MS;
    const auto cap = carried(delay_ms, now_ms);
    if (loss > HEAVY_LOSS) {
        cut(0.5, now_ms);
    } else if (unrecovered > UNRECOVERED_LIMIT || delay_ms > CUT_DELAY_MS) {
        cut(0.85, now_ms);
    } else if (loss <= GROW_LOSS && delay_ms < GROW_DELAY_MS) {
        if (!held)
            grow();
    } else if (delay_ms >= CREEP_DELAY_MS) {
        current_ -= current_ / 100;
    }
    if (cap)
        current_ = std::min(current_, *cap);
    current_ = std::clamp(current_, min_, max_);
    return current_;
}

}  // namespace kiv::stream::rate
