// Start at login through an XDG autostart entry: "tessaloom.desktop" in
// $XDG_CONFIG_HOME/autostart (else ~/.config/autostart) that starts this executable with
// "--fundo". Its Exec line is quoted by the desktop-entry rules, so any path survives.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace tessaloom::autostart {

inline constexpr const char* ENTRY_NAME = "tessaloom.desktop";

std::filesystem::path folder();
std::filesystem::path entry_path();

// The Exec value that runs `argv` (quoted and escaped as a desktop entry needs).
std::string exec_value(const std::vector<std::string>& argv);
// The arguments an Exec value runs; nothing when it is malformed.
std::optional<std::vector<std::string>> parse_exec(std::string_view value);

// The entry's whole text for `executable`.
std::string entry_text(const std::filesystem::path& executable);

// Writes the entry for `executable` (the folder created as needed).
kiv::Result<void> enable(const std::filesystem::path& executable);
// Removes the entry; none is fine.
kiv::Result<void> disable();
// Whether an entry of ours is there and not hidden.
kiv::Result<bool> enabled();

}  // namespace tessaloom::autostart
