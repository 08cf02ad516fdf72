// The mean time of one call, measured over 400 ms of repeated calls.
#pragma once

#include <chrono>

namespace bench {

template <class F>
double microseconds_per_call(F&& once) {
    using Clock = std::chrono::steady_clock;
    int rounds = 0;
    auto start = Clock::now();
    auto elapsed = Clock::duration::zero();
    while (elapsed < std::chrono::milliseconds(400)) {
        once();
        ++rounds;
        elapsed = Clock::now() - start;
    }
    return std::chrono::duration<double, std::micro>(elapsed).count() / rounds;
}

}  // namespace bench
