// UTF-8 helpers for text handed to or read from the system, and for peer text in log lines.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::text {

bool is_utf8(std::string_view bytes);

// Text read from the system: null gives "", invalid sequences become U+FFFD.
std::string from_system(const char* text);
std::string repair_utf8(std::string_view bytes);

// Text handed to the system as a C string: one holding a zero byte cannot be passed on whole,
// so it becomes "" rather than a silently truncated prefix.
std::string to_system(std::string_view text);

// Text from a peer, made safe for one log line: control characters (and invalid UTF-8) are
// escaped as \n, \t, \xHH so a peer cannot forge or break log lines.
std::string escape_control(std::string_view text);

// Whether `text` starts with `prefix`, which is given in lower case, ASCII letters of `text`
// compared without case.
bool starts_with_folded(std::string_view text, std::string_view prefix);

// An unsigned number written in decimal digits only, the whole text, within T.
template <class T>
std::optional<T> parse_decimal(std::string_view text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace kiv::text
