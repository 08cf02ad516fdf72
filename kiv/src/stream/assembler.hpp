// The viewer's reassembly of stream frames: fragments in, whole frames out in frame order. Nothing
// is handed out before the first complete keyframe; a frame that stays incomplete for 120 ms makes
// the assembler give up in-order delivery and wait for the next complete keyframe.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "stream/wire.hpp"

namespace kiv::stream::wire {

struct Frame {
    Bytes data;
    std::uint64_t frame_us = 0;
    std::uint32_t frame = 0;
    bool key = false;
};

inline constexpr auto ASSEMBLY_MAX_AGE = std::chrono::milliseconds(120);
// While waiting for a keyframe, older partial frames are purged.
inline constexpr auto ASSEMBLY_PURGE_AGE = 4 * ASSEMBLY_MAX_AGE;
// Frames being put together at once; beyond it the lowest is dropped (the keyframe rule recovers).
inline constexpr std::size_t MAX_PENDING_FRAMES = 64;

class Assembler {
  public:
    std::vector<Frame> push(Data fragment, Instant now);
    std::vector<Frame> expire(Instant now);
    std::vector<Frame> ready();
    // Frames handed out were lost on their way: nothing more until the next complete keyframe.
    void await_keyframe() { want_key_ = true; }

    bool want_key() const { return want_key_; }
    std::size_t pending() const { return pending_.size(); }

  private:
    // Only the fragments that arrived are stored, so an announced count costs nothing.
    struct Partial {
        std::uint16_t count = 0;
        std::map<std::uint16_t, Bytes> fragments;
        bool key = false;
        std::uint64_t frame_us = 0;
        Instant first_seen;

        bool complete() const { return fragments.size() == count; }
    };

    Partial& entry_for(const Data& fragment, Instant now);
    bool any_waited(Instant now, Clock::duration age) const;
    static Frame join(std::uint32_t id, Partial& partial);

    std::map<std::uint32_t, Partial> pending_;
    std::uint32_t next_ = 0;
    bool want_key_ = true;
};

}  // namespace kiv::stream::wire
