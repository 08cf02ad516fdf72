#include "audio/activity.hpp"

#include <algorithm>
#include <vector>

#include "events.hpp"
#include "guarded.hpp"

namespace kiv::audio {
namespace {

struct Lists {
    std::vector<std::string> playing;
    std::vector<std::string> sending;
};
Guarded<Lists> registry;
Guarded<Limits> current_limits;

std::optional<std::string> joined(const std::vector<std::string>& names) {
    if (names.empty())
        return std::nullopt;
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

}  // namespace

PendingCalls PENDING_CALLS;

Limits limits() {
    return current_limits.get();
}

void set_limits(const Limits& shorter) {
    current_limits.set(shorter);
}

Mark::Mark(bool playing, std::string name) : playing_(playing), name_(std::move(name)) {
    registry.with(
        [&](Lists& lists) { (playing_ ? lists.playing : lists.sending).push_back(name_); });
    events::emit(events::Changed{});
}

Mark::~Mark() {
    registry.with([&](Lists& lists) {
        auto& list = playing_ ? lists.playing : lists.sending;
        auto found = std::find(list.begin(), list.end(), name_);
        if (found != list.end())
            list.erase(found);
    });
    events::emit(events::Changed{});
}

Activity activity() {
    return registry.with([](const Lists& lists) {
        return Activity{joined(lists.playing), joined(lists.sending)};
    });
}

}  // namespace kiv::audio
