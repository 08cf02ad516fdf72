// The windows of a KDE test session as KWin's window management lists them: their uuids, which a
// window screen cast asks for. KWin offers that interface only to a program whose entry lists
// it, so the test executable grants itself that as well as what the program is granted.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kiv::test {

inline constexpr const char* WINDOW_MANAGEMENT = "org_kde_plasma_window_management";

// Writes this executable's entry with window management added (in XDG_DATA_HOME's folder).
bool grant_window_management();

// The uuids of the windows of the KWin of WAYLAND_DISPLAY, in the order it listed them; nothing
// while KWin does not offer window management to this executable.
std::optional<std::vector<std::string>> kde_window_uuids();

}  // namespace kiv::test
