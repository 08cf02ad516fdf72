// How much sound the sound server holds ahead of an output stream. Every millisecond of it adds
// to the delay of forwarded sound, and too little lets the server run out when this process is
// not scheduled in time (a loaded machine), which is heard as a click. So the buffer starts at
// the least, doubles when the server runs out, and gives back one small step after each steady
// spell; running out soon after a step back doubles the spell the next step waits for, so a
// machine that stays loaded does not keep trying the length that failed.
#pragma once

#include <cstdint>
#include <optional>

#include "audio/clock.hpp"

namespace kiv::audio {

inline constexpr std::uint64_t OUTPUT_BUFFER_MIN_US = 10'000;
inline constexpr std::uint64_t OUTPUT_BUFFER_MAX_US = 80'000;
inline constexpr std::uint64_t OUTPUT_BUFFER_STEP_US = 5'000;
inline constexpr std::uint64_t STEADY_SPELL_US = 30'000'000;
inline constexpr std::uint64_t LONGEST_STEADY_SPELL_US = 8 * STEADY_SPELL_US;
// Running out again this soon after growing is the same stall: the server has not yet been
// given the longer buffer to fill.
inline constexpr std::uint64_t GROWTH_SETTLES_US = 500'000;

class OutputBuffer {
  public:
    explicit OutputBuffer(Clock clock = mono_us);

    std::uint64_t length_us() const { return length_us_; }

    // The server ran out of sound to play: the new length, when it grows.
    std::optional<std::uint64_t> underflow();
    // Asked while playing: the new length, when a steady spell just ended with a step back.
    std::optional<std::uint64_t> steady();

  private:
    Clock clock_;
    std::uint64_t length_us_ = OUTPUT_BUFFER_MIN_US;
    std::uint64_t spell_us_ = STEADY_SPELL_US;
    std::uint64_t quiet_since_;  // the last time it ran out or changed
    std::optional<std::uint64_t> grown_at_;
    std::optional<std::uint64_t> shrunk_at_;  // until it runs out again
};

}  // namespace kiv::audio
