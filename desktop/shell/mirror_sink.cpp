#include "shell/mirror_sink.hpp"

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "guarded.hpp"

namespace tessaloom {
namespace {

using kiv::mirror::Event;
using kiv::mirror::Sink;

// More is not a phone starting: a session that restarts for ever while the shell is stuck.
constexpr std::size_t MAX_WAITING = 256;

struct Waiting {
    std::optional<Sink> handler;  // set once every waiting event has been passed on
    std::vector<Event> events;
};

kiv::Guarded<Waiting>& waiting() {
    static kiv::Guarded<Waiting> state;
    return state;
}

void take(Event event) {
    auto handler = waiting().with([&event](Waiting& w) -> std::optional<Sink> {
        if (w.handler)
            return w.handler;
        if (!std::holds_alternative<kiv::mirror::Frame>(event) && w.events.size() < MAX_WAITING)
            w.events.push_back(std::move(event));
        return std::nullopt;
    });
    if (handler)
        (*handler)(std::move(event));
}

}  // namespace

void reserve_mirror_sink() {
    static std::once_flag reserved;
    std::call_once(reserved, [] { (void)kiv::mirror::set_sink(take); });
}

void attach_mirror_sink(Sink handler) {
    reserve_mirror_sink();
    // Events that come while the waiting ones are passed on queue behind them; the handler
    // takes over only once the queue is empty, so the order holds.
    while (true) {
        auto batch = waiting().with([&handler](Waiting& w) {
            auto taken = std::exchange(w.events, {});
            if (taken.empty())
                w.handler = handler;
            return taken;
        });
        if (batch.empty())
            return;
        for (auto& event : batch)
            handler(std::move(event));
    }
}

}  // namespace tessaloom
