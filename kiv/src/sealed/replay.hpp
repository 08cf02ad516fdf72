// The counters a receiver already accepted in one session, so that a replayed datagram (which
// the envelope itself opens again) is dropped: the newest counter and a 64-counter window
// behind it. Counters older than the window count as seen.
#pragma once

#include <cstdint>

namespace kiv::sealed {

class ReplayWindow {
  public:
    // True, and remembered, when the counter was not accepted before.
    bool accept(std::uint64_t counter);

  private:
    bool any_ = false;
    std::uint64_t newest_ = 0;
    std::uint64_t seen_ = 0;  // bit i: newest_ - i was accepted
};

}  // namespace kiv::sealed
