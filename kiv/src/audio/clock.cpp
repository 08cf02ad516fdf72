#include "audio/clock.hpp"

#include <time.h>

#include <atomic>
#include <limits>
#include <optional>

namespace kiv::audio {
namespace {

std::optional<std::uint64_t> monotonic_us() {
    timespec now{};
    if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0 || now.tv_sec < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 +
           static_cast<std::uint64_t>(now.tv_nsec) / 1'000;
}

constexpr std::uint64_t NO_ORIGIN = std::numeric_limits<std::uint64_t>::max();
std::atomic<std::uint64_t> origin{NO_ORIGIN};

}  // namespace

std::uint64_t mono_us() {
    const auto now = monotonic_us();
    if (!now) {
        return 0;
    }
    // The first successful reading of any thread becomes the origin; a thread whose reading came
    // just before another's origin sees 0 rather than a value from before it.
    std::uint64_t start = NO_ORIGIN;
    if (origin.compare_exchange_strong(start, *now)) {
        return 0;
    }
    return *now > start ? *now - start : 0;
}

}  // namespace kiv::audio
