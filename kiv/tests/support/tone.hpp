// Sine tones and their detection, for the tests of forwarded sound.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace kiv::test {

// `frames` interleaved frames of a sine of `frequency` Hz at `amplitude` on every channel,
// continuing from frame `start`.
std::vector<float> tone(double frequency, double rate, std::size_t start, std::size_t frames,
                        unsigned channels, float amplitude = 0.3f);

// Power of `frequency` in the first channel of interleaved samples (Goertzel).
double power_at(std::span<const float> samples, unsigned channels, double rate, double frequency);

// How many times stronger `frequency` is than the stronger of its neighbours at ×0.7 and ×1.4.
double tone_clarity(std::span<const float> samples, unsigned channels, double rate,
                    double frequency);

}  // namespace kiv::test
