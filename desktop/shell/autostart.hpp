// Start at login through an XDG autostart entry: "tessaloom.desktop" in
// $XDG_CONFIG_HOME/autostart (else ~/.config/autostart) that starts this executable with
// "--fundo". Its Exec line is quoted by the desktop-entry rules, so any path survives.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_entry.hpp"
#include "error.hpp"

namespace tessaloom::autostart {

inline constexpr const char* ENTRY_NAME = "tessaloom.desktop";

std::filesystem::path folder();
std::filesystem::path entry_path();

using kiv::desktop_entry::exec_value;
using kiv::desktop_entry::parse_exec;

// The entry's whole text for `executable`.
std::string entry_text(const std::filesystem::path& executable);

// Writes the entry for `executable` (the folder created as needed).
kiv::Result<void> enable(const std::filesystem::path& executable);
// Removes the entry; none is fine.
kiv::Result<void> disable();
// Whether an entry of ours is there and not hidden.
kiv::Result<bool> enabled();

}  // namespace tessaloom::autostart
