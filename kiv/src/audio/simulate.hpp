// A deterministic model of the whole path of forwarded sound, for tests and benchmarks: a tone
// encoded with Opus in 10 ms blocks, sealed, carried over a seeded network (delay, jitter, loss,
// duplicates, the reordering that jitter brings, delay spikes, an outage of the sender), opened,
// pushed into a playout buffer at its arrival time and pulled by fill on a simulated output
// clock that may run fast or slow. The same seed gives the same run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/playout.hpp"

namespace kiv::audio::simulate {

struct Link {
    double delay_ms = 5;   // fixed one-way delay
    double jitter_ms = 0;  // plus a delay drawn evenly from 0 to this
    double loss = 0;       // share of datagrams lost
    double duplicate = 0;  // share of datagrams delivered twice (each copy its own delay)
    double spike_ms = 0;   // a stall of this length, after which everything queued arrives
    double spike_every_s = 0;
    std::uint64_t seed = 1;
};

struct Device {
    std::uint32_t rate = 48'000;
    std::size_t buffer_frames = 256;
    double clock_error = 0;  // 0.001: the device plays 0.1 % faster than its nominal rate
};

struct Scenario {
    Link link;
    Device device;
    double seconds = 20;
    double settled_after_s = 8;  // the settled figures are taken from here on
    double tone_hz = 1000;
    double outage_at_s = 0;    // the sender sends nothing from here…
    double outage_s = 0;       // …for this long
    bool keep_output = false;  // keep the settled output (stereo) in the result
};

struct Result {
    std::uint64_t sent = 0;           // blocks the sender sent
    std::uint64_t never_arrived = 0;  // of those, blocks no copy of which arrived
    playout::Counters counters;       // at the end
    playout::Counters settled;        // growth after settling
    float target_ms = 0;              // at the end
    float depth_ms = 0;
    float jitter_ms = 0;
    float max_depth_error_ms = 0;  // after settling, the largest |depth − target| at a fill
    double delay_p50_ms = 0;       // after settling: capture at the source to heard here
    double delay_p95_ms = 0;
    std::vector<float> output;
};

// Block `index` of a sine tone of amplitude 0.3 on both channels, 48 kHz stereo.
std::vector<float> tone_block(double frequency, std::uint64_t index);

Result run(const Scenario& scenario);

}  // namespace kiv::audio::simulate
