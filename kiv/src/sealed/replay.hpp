// The counters a receiver already accepted in one session, so that a replayed datagram (which
// the envelope itself opens again) is dropped: the newest counter and a window of `Width`
// counters behind it. Counters older than the window count as seen.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kiv::sealed {

template <std::size_t Width = 64>
class ReplayWindow {
  public:
    // True, and remembered, when the counter was not accepted before.
    bool accept(std::uint64_t counter) {
        if (!newest_ || counter > *newest_) {
            const std::uint64_t shift = newest_ ? counter - *newest_ : Width;
            if (shift >= Width)
                seen_.reset();
            else
                seen_ <<= shift;
            seen_.set(0);
            newest_ = counter;
            return true;
        }
        const std::uint64_t behind = *newest_ - counter;
        if (behind >= Width || seen_.test(behind))
            return false;
        seen_.set(behind);
        return true;
    }

  private:
    std::optional<std::uint64_t> newest_;
    std::bitset<Width> seen_;  // bit i: newest_ - i was accepted
};

}  // namespace kiv::sealed
