#include "support/tone.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kiv::test {

double power_at(std::span<const float> samples, unsigned channels, double rate, double frequency) {
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
    double previous = 0;
    double before = 0;
    for (std::size_t i = 0; i < samples.size(); i += channels) {
        const double current = samples[i] + coefficient * previous - before;
        before = previous;
        previous = current;
    }
    return previous * previous + before * before - coefficient * previous * before;
}

double tone_clarity(std::span<const float> samples, unsigned channels, double rate,
                    double frequency) {
    const double neighbours = std::max(power_at(samples, channels, rate, frequency * 0.7),
                                       power_at(samples, channels, rate, frequency * 1.4));
    return power_at(samples, channels, rate, frequency) / std::max(neighbours, 1e-30);
}

}  // namespace kiv::test
