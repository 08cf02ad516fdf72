// A write that peers can ask for as often as they like but that runs at most once per interval:
// asked for sooner, it is put off to the end of the interval on a thread of its own, and what is
// asked meanwhile joins it. The write takes the state as it is when it runs, so the last state
// always lands, at most one interval late, and at once on flush.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace kiv {

class Coalesced {
  public:
    using Clock = std::chrono::steady_clock;

    Coalesced(std::function<void()> write, std::chrono::milliseconds interval);

    // Writes now when the last write is an interval old, else by the end of the interval.
    void request() const;
    // Writes now what is still waiting, if anything, after a write already under way.
    void flush() const;

  private:
    struct Shared {
        std::function<void()> write;
        std::chrono::milliseconds interval;
        // Held across a write, so that flush returns only once the last state has landed.
        std::mutex writing;
        std::mutex lock;
        bool waiting = false;    // asked for and not yet written
        bool scheduled = false;  // a thread will write at the end of the interval
        Clock::time_point last{};
    };
    static void write_waiting(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> shared_;
};

}  // namespace kiv
