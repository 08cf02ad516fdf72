// The log lines of refused incoming connections, coalesced per remote address and reason.
// Devices that are not paired can cause refusals as fast as they connect, so the log must not
// grow with their rate: the first refusal is logged as it is, the same refusal from the same
// address again is only counted, and a window that counted some ends with one summary line;
// the next window starts at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kiv::daemon {

class Refusals {
  public:
    using Clock = std::chrono::steady_clock;

    explicit Refusals(std::chrono::milliseconds window) : window_(window) {}

    // The line for a refusal of `address` with `reason`, or nothing when it is only counted.
    std::optional<std::string> refuse(const std::string& address, const std::string& reason,
                                      Clock::time_point now);
    // The summary lines of the windows that ended by `now`.
    std::vector<std::string> close_windows(Clock::time_point now);

  private:
    struct Window {
        Clock::time_point end;
        std::uint64_t counted = 0;
    };
    const std::chrono::milliseconds window_;
    std::mutex lock_;
    std::map<std::pair<std::string, std::string>, Window> windows_;  // by address and reason
};

}  // namespace kiv::daemon
