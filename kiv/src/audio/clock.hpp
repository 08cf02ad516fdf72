// The two clocks of sound forwarding: wall-clock milliseconds for the listening start time that
// computers compare, and a process-local monotonic microsecond clock for capture, play, ping and
// reply times, which only mean something within one process.
#pragma once

#include <cstdint>
#include <functional>

// "settings.hpp" alone would name this folder's own header.
#include "../settings.hpp"

namespace kiv::audio {

// Milliseconds since the Unix epoch; 0 before it.
using settings::now_ms;

// Microseconds on the monotonic clock (which stands still while the computer sleeps) since the
// first reading in this process, which returns 0. The origin is shared by every thread; a failed
// reading gives 0.
std::uint64_t mono_us();

// Microseconds on a clock like mono_us, which tests replace with one they move.
using Clock = std::function<std::uint64_t()>;

}  // namespace kiv::audio
