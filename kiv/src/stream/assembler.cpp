#include "stream/assembler.hpp"

#include <algorithm>

namespace kiv::stream::wire {

std::vector<Frame> Assembler::push(Data fragment, Instant now) {
    const bool well_formed =
        fragment.count >= 1 && fragment.count <= MAX_FRAGMENTS && fragment.index < fragment.count;
    if (!well_formed || (!want_key_ && fragment.frame < next_))
        return ready();
    Partial& partial = entry_for(fragment, now);
    if (partial.count == fragment.count && !partial.fragments.contains(fragment.index))
        partial.fragments.emplace(fragment.index, std::move(fragment.payload));
    return ready();
}

Assembler::Partial& Assembler::entry_for(const Data& fragment, Instant now) {
    auto found = pending_.find(fragment.frame);
    if (found != pending_.end())
        return found->second;
    if (pending_.size() >= MAX_PENDING_FRAMES)
        pending_.erase(pending_.begin());
    Partial partial;
    partial.count = fragment.count;
    partial.key = fragment.key;
    partial.frame_us = fragment.frame_us;
    partial.first_seen = now;
    return pending_.emplace(fragment.frame, std::move(partial)).first->second;
}

std::vector<Frame> Assembler::ready() {
    std::vector<Frame> frames;
    if (want_key_) {
        const auto keyframe = std::find_if(pending_.begin(), pending_.end(), [](const auto& entry) {
            return entry.second.key && entry.second.complete();
        });
        if (keyframe == pending_.end())
            return frames;
        next_ = keyframe->first;
        pending_.erase(pending_.begin(), keyframe);
        want_key_ = false;
    }
    for (auto entry = pending_.find(next_); entry != pending_.end() && entry->second.complete();
         entry = pending_.find(next_)) {
        frames.push_back(join(next_, entry->second));
        pending_.erase(entry);
        ++next_;
    }
    return frames;
}

Frame Assembler::join(std::uint32_t id, Partial& partial) {
    Frame frame{{}, partial.frame_us, id, partial.key};
    std::size_t size = 0;
    for (const auto& [index, payload] : partial.fragments)
        size += payload.size();
    frame.data.reserve(size);
    for (const auto& [index, payload] : partial.fragments)
        frame.data.insert(frame.data.end(), payload.begin(), payload.end());
    return frame;
}

bool Assembler::any_waited(Instant now, Clock::duration age) const {
    return std::any_of(pending_.begin(), pending_.end(),
                       [&](const auto& entry) { return now - entry.second.first_seen > age; });
}

std::vector<Frame> Assembler::expire(Instant now) {
    if (!want_key_) {
        const auto entry = pending_.find(next_);
        if (entry != pending_.end() && entry->second.complete())
            return ready();
        if (!any_waited(now, ASSEMBLY_MAX_AGE))
            return ready();
        want_key_ = true;
    }
    std::erase_if(pending_, [&](const auto& entry) {
        return now - entry.second.first_seen > ASSEMBLY_PURGE_AGE;
    });
    return ready();
}

}  // namespace kiv::stream::wire
