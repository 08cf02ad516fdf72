// Detection of a sine tone in sound, for the tests of forwarded sound.
#pragma once

#include <cstddef>
#include <span>

namespace kiv::test {

// Power of `frequency` in the first channel of interleaved samples (Goertzel).
double power_at(std::span<const float> samples, unsigned channels, double rate, double frequency);

// How many times stronger `frequency` is than the stronger of its neighbours at ×0.7 and ×1.4.
double tone_clarity(std::span<const float> samples, unsigned channels, double rate,
                    double frequency);

}  // namespace kiv::test
