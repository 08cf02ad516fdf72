// How much sound the sound server holds ahead of an output stream. Every millisecond of it adds
// to the delay of forwarded sound, and too little lets the server run out when this process is
// not scheduled in time (a loaded machine), which is heard as a click. So the buffer starts at
// the least and doubles when the server runs out. Once it has played a while without running out
// (the hold), it gives back one small step a second down to the least, so the delay comes back
// soon after a load ends. Running out soon after a step back doubles the hold, up to the longest,
// so a machine that stays loaded tries the length that failed at most twice a minute; a buffer
// back at the least means a quiet machine, and the hold starts short again.
#pragma once

#include <cstdint>
#include <optional>

#include "audio/clock.hpp"

namespace kiv::audio {

inline constexpr std::uint64_t OUTPUT_BUFFER_MIN_US = 10'000;
inline constexpr std::uint64_t OUTPUT_BUFFER_MAX_US = 80'000;
inline constexpr std::uint64_t OUTPUT_BUFFER_STEP_US = 5'000;
inline constexpr std::uint64_t STEP_BACK_EVERY_US = 1'000'000;
inline constexpr std::uint64_t SHORTEST_HOLD_US = 10'000'000;
inline constexpr std::uint64_t LONGEST_HOLD_US = 30'000'000;
// Running out again this soon after growing is the same stall: the server has not yet been
// given the longer buffer to fill.
inline constexpr std::uint64_t GROWTH_SETTLES_US = 500'000;

class OutputBuffer {
  public:
    explicit OutputBuffer(Clock clock = mono_us);

    std::uint64_t length_us() const { return length_us_; }

    // The server ran out of sound to play: the new length, when it grows.
    std::optional<std::uint64_t> underflow();
    // Asked while playing: the new length, when it just stepped back.
    std::optional<std::uint64_t> steady();

  private:
    Clock clock_;
    std::uint64_t length_us_ = OUTPUT_BUFFER_MIN_US;
    std::uint64_t hold_us_ = SHORTEST_HOLD_US;
    std::optional<std::uint64_t> ran_out_at_;
    std::optional<std::uint64_t> grown_at_;
    std::optional<std::uint64_t> stepped_back_at_;
};

}  // namespace kiv::audio
