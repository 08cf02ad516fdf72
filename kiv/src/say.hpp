// The one logging function. Each line is published as a `log` event, then printed unchanged to
// standard output and appended to tessaloom.log with a Unix-time prefix by one writer thread, so
// no caller ever waits for a disk or a terminal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace kiv {

// Log file size above which it is moved to tessaloom.log.1 when opened; the writer opens it
// again once it grows past this size during a run.
inline constexpr std::uintmax_t LOG_ROTATE_BYTES = 2 * 1024 * 1024;

std::filesystem::path log_path();

// For a child process of the daemon that logs into the daemon's file: lines are appended, and the
// file is never moved aside, which only its owner may do.
void keep_log_unrotated();

// The log file opened for appending after rotation, as a file descriptor; nothing when the
// folder cannot be created or the file cannot be opened.
std::optional<int> open_log();

void say(std::string line);
void say(std::string_view line);
void say(const char* line);

template <class... Args>
void sayf(fmt::format_string<Args...> format, Args&&... args) {
    say(fmt::format(format, std::forward<Args>(args)...));
}

// Lines with debug detail: logged as "[debug] …" only when KIV_DEBUG is set (to any value).
bool debug_enabled();
template <class... Args>
void debugf(fmt::format_string<Args...> format, Args&&... args) {
    if (debug_enabled())
        say("[debug] " + fmt::format(format, std::forward<Args>(args)...));
}

// Waits until every line logged before the call has been written (used before exiting).
void say_flush();

}  // namespace kiv
