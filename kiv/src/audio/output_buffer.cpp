#include "audio/output_buffer.hpp"

#include <algorithm>

namespace kiv::audio {

OutputBuffer::OutputBuffer(Clock clock) : clock_(std::move(clock)), quiet_since_(clock_()) {}

std::optional<std::uint64_t> OutputBuffer::underflow() {
    const std::uint64_t now = clock_();
    quiet_since_ = now;
    if (shrunk_at_ && now < *shrunk_at_ + spell_us_)
        spell_us_ = std::min(2 * spell_us_, LONGEST_STEADY_SPELL_US);
    shrunk_at_.reset();
    if (length_us_ == OUTPUT_BUFFER_MAX_US || (grown_at_ && now < *grown_at_ + GROWTH_SETTLES_US))
        return std::nullopt;
    length_us_ = std::min(2 * length_us_, OUTPUT_BUFFER_MAX_US);
    grown_at_ = now;
    return length_us_;
}

std::optional<std::uint64_t> OutputBuffer::steady() {
    const std::uint64_t now = clock_();
    if (length_us_ == OUTPUT_BUFFER_MIN_US || now < quiet_since_ + spell_us_)
        return std::nullopt;
    length_us_ = std::max(length_us_ - OUTPUT_BUFFER_STEP_US, OUTPUT_BUFFER_MIN_US);
    quiet_since_ = now;
    shrunk_at_ = now;
    return length_us_;
}

}  // namespace kiv::audio
