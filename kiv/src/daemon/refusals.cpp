#include "daemon/refusals.hpp"

#include <fmt/format.h>

#include "text.hpp"

namespace kiv::daemon {

std::optional<std::string> Refusals::refuse(const std::string& address, const std::string& reason,
                                            Clock::time_point now) {
    auto safe_reason = text::escape_control(reason);
    auto line = fmt::format("conexão recebida descartada: {}", safe_reason);
    std::lock_guard guard(lock_);
    auto [window, opened] =
        windows_.try_emplace({address, std::move(safe_reason)}, Window{now + window_, 0});
    // A window that ended with refusals still to report keeps counting until it is closed.
    if (!opened && (window->second.end > now || window->second.counted > 0)) {
        ++window->second.counted;
        return std::nullopt;
    }
    window->second = Window{now + window_, 0};
    return line;
}

std::vector<std::string> Refusals::close_windows(Clock::time_point now) {
    std::vector<std::string> lines;
    std::lock_guard guard(lock_);
    for (auto entry = windows_.begin(); entry != windows_.end();) {
        auto& [key, window] = *entry;
        if (window.end > now) {
            ++entry;
        } else if (window.counted == 0) {
            entry = windows_.erase(entry);
        } else {
            lines.push_back(fmt::format(
                "conexão recebida descartada: mais {} de {} em {:g} s: {}", window.counted,
                key.first, std::chrono::duration<double>(window_).count(), key.second));
            window = Window{now + window_, 0};
            ++entry;
        }
    }
    return lines;
}

}  // namespace kiv::daemon
