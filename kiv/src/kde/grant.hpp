// The one-time authorisation KWin asks of a program before it offers it the restricted
// interfaces (fake input, screen casts): an application entry in the user's applications folder
// whose Exec is the program's executable, bare, listing them. KWin compares a client's executable
// with it and notices a new entry after a few seconds; there is no dialog.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace kiv::kde {

inline constexpr std::string_view FAKE_INPUT = "org_kde_kwin_fake_input";
inline constexpr std::string_view SCREENCAST = "zkde_screencast_unstable_v1";

// $XDG_DATA_HOME/applications, else ~/.local/share/applications.
std::filesystem::path applications_folder();
// The entry that grants `program` (an absolute path), one per executable.
std::filesystem::path grant_path(const std::filesystem::path& program);
std::string grant_text(const std::filesystem::path& program);

// Writes the entry for `program` unless it is there already; true when it was written now. An
// error for a path KWin could not match (relative, or with characters an Exec line must quote).
Result<bool> grant(const std::filesystem::path& program);

// On KWin, writes the authorisation for this executable (the desktop application does at every
// start) and logs what it did; elsewhere nothing.
void grant_self_on_kwin();

// The executable name of the desktop application, which authorises itself at every start.
inline constexpr std::string_view APPLICATION = "tessaloom";

enum class Access : std::uint8_t {
    Offered,       // KWin offers fake input to this process
    Granted,       // the entry is there (only the program itself sees whether KWin offers it)
    Waiting,       // the entry is there, KWin does not offer it yet
    NotGranted,    // there is no entry for this executable
    NoCompositor,  // no KDE compositor answers
};

// Where this process stands, with `offered`: whether its connection (if any) sees fake input.
Access access_state(std::optional<bool> offered);
// Granted or NotGranted: whether `program` has its entry.
Access entry_state(const std::filesystem::path& program);
// One line for the user about `program` (NoCompositor is about none).
std::string access_line(Access access, const std::filesystem::path& program);
// The line about this executable.
std::string own_access_line(Access access);

// The desktop application's executables this user may run: the one beside `program` (the
// bundle's bin/ holds both) and those that have an entry.
std::vector<std::filesystem::path> application_programs(const std::filesystem::path& program);

}  // namespace kiv::kde
