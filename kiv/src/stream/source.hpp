// What a stream sends: a frame source paced by the sender (the screen capture, or a scripted
// source in tests) and the encoded frames it puts on its frame channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "error.hpp"

namespace kiv::stream {

struct EncodedFrame {
    std::vector<std::uint8_t> bytes;  // Annex-B byte stream
    std::uint64_t t_us = 0;           // wall clock when the image went to the encoder
    bool keyframe = false;
};

// Destroying a source must close its frame channel: the frame thread runs until it is closed.
class Source {
  public:
    virtual ~Source() = default;
    // The time between two ticks.
    virtual std::chrono::microseconds interval() const = 0;
    // One pacing step: apply the target bitrate (kbit/s); on a demand, make the next frame a
    // keyframe. An error ends the stream.
    virtual Result<void> tick(std::uint32_t target_kbps, bool keyframe_demand) = 0;
    // Whether an honoured keyframe demand counts as a new keyframe.
    virtual bool can_keyframe() const = 0;
    virtual std::string describe() const = 0;
};

}  // namespace kiv::stream
