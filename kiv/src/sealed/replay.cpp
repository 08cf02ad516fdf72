#include "sealed/replay.hpp"

namespace kiv::sealed {

bool ReplayWindow::accept(std::uint64_t counter) {
    if (!any_ || counter > newest_) {
        const std::uint64_t shift = any_ ? counter - newest_ : 64;
        seen_ = shift >= 64 ? 0 : seen_ << shift;
        seen_ |= 1;
        newest_ = counter;
        any_ = true;
        return true;
    }
    const std::uint64_t behind = newest_ - counter;
    if (behind >= 64)
        return false;
    const std::uint64_t bit = std::uint64_t{1} << behind;
    if (seen_ & bit)
        return false;
    seen_ |= bit;
    return true;
}

}  // namespace kiv::sealed
