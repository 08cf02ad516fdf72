// Values of freedesktop desktop entries (menu, autostart): the Exec line's quoting and escaping,
// so that any program path survives, and reading one key of an entry's text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::desktop_entry {

// The Exec value that runs `argv` (quoted and escaped as a desktop entry needs).
std::string exec_value(const std::vector<std::string>& argv);
// The arguments an Exec value runs; nothing when it is malformed.
std::optional<std::vector<std::string>> parse_exec(std::string_view value);
// `text` with the string escapes of a desktop-entry value.
std::string escaped_value(std::string_view text);
// The raw value of `key` in an entry's text; nothing when no line sets it.
std::optional<std::string> key_value(std::string_view text, std::string_view key);

}  // namespace kiv::desktop_entry
