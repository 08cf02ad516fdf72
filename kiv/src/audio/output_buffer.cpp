#include "audio/output_buffer.hpp"

#include <algorithm>

namespace kiv::audio {
namespace {

bool within(const std::optional<std::uint64_t>& since, std::uint64_t span_us, std::uint64_t now) {
    return since && now < *since + span_us;
}

}  // namespace

OutputBuffer::OutputBuffer(Clock clock) : clock_(std::move(clock)) {}

std::optional<std::uint64_t> OutputBuffer::underflow() {
    const std::uint64_t now = clock_();
    ran_out_at_ = now;
    if (within(stepped_back_at_, hold_us_, now))
        hold_us_ = std::min(2 * hold_us_, LONGEST_HOLD_US);
    stepped_back_at_.reset();
    if (length_us_ == OUTPUT_BUFFER_MAX_US || within(grown_at_, GROWTH_SETTLES_US, now))
        return std::nullopt;
    length_us_ = std::min(2 * length_us_, OUTPUT_BUFFER_MAX_US);
    grown_at_ = now;
    return length_us_;
}

std::optional<std::uint64_t> OutputBuffer::steady() {
    const std::uint64_t now = clock_();
    if (length_us_ == OUTPUT_BUFFER_MIN_US || within(ran_out_at_, hold_us_, now) ||
        within(stepped_back_at_, STEP_BACK_EVERY_US, now))
        return std::nullopt;
    length_us_ = std::max(length_us_ - OUTPUT_BUFFER_STEP_US, OUTPUT_BUFFER_MIN_US);
    stepped_back_at_ = now;
    if (length_us_ == OUTPUT_BUFFER_MIN_US)
        hold_us_ = SHORTEST_HOLD_US;
    return length_us_;
}

}  // namespace kiv::audio
