#include "daemon/slots.hpp"

#include <fmt/format.h>

namespace kiv::daemon {

Slots::Slot::~Slot() {
    if (slots_)
        slots_->give_back(id_);
}

Result<Slots::Slot> Slots::take(const std::shared_ptr<Slots>& slots, const std::string& id,
                                const std::string& name) {
    std::lock_guard guard(slots->lock_);
    auto& of_peer = slots->by_peer_[id];
    if (of_peer >= slots->per_peer_) {
        return fail(fmt::format("{} já tem {} conexões abertas", name, of_peer));
    }
    if (slots->in_use_ >= slots->total_) {
        if (of_peer == 0)
            slots->by_peer_.erase(id);
        return fail(fmt::format("já há {} conexões abertas", slots->in_use_));
    }
    ++of_peer;
    ++slots->in_use_;
    return Slot(slots, id);
}

void Slots::give_back(const std::string& id) {
    std::lock_guard guard(lock_);
    auto of_peer = by_peer_.find(id);
    if (of_peer != by_peer_.end() && --of_peer->second == 0)
        by_peer_.erase(of_peer);
    --in_use_;
}

}  // namespace kiv::daemon
