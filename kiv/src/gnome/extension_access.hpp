// Whether the program's GNOME Shell extension lets this computer control the others, and putting
// it in place: on GNOME the extension being active is what the input permission is elsewhere.
// The running shell says which extensions it loaded (org.gnome.Shell.Extensions on the shell's
// own name); a folder copied in after login, or a newer copy of the files, counts only after the
// user logs out and in again, while one the shell loaded and the user switched off comes back at
// once. The extension serves only the executables its programs.json lists: a copy of the program
// elsewhere is refused until it installs the extension again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "gnome/bus.hpp"

using GVariant = struct _GVariant;

namespace kiv::gnome {

inline constexpr std::string_view EXTENSION_ID = "kiv@tessaloom";
// The running shell's account of its extensions, on its own name.
inline const Target SHELL_EXTENSIONS{"org.gnome.Shell", "/org/gnome/Shell",
                                     "org.gnome.Shell.Extensions"};

enum class Access {
    Active,        // loaded, enabled and of this program's version
    NoShell,       // no GNOME Shell answers on the session bus
    NotInstalled,  // nowhere the shell looks for it
    NotLoaded,     // installed after the shell started: loaded at the next login
    SwitchedOff,   // loaded but not enabled (by the user or by disable-user-extensions)
    Failed,        // the shell could not run it
    OtherVersion,  // active, but not this program's version
    OtherCopy,     // active, but serving another copy of the program (its folder in `detail`)
};

struct AccessState {
    Access access = Access::NoShell;
    std::string detail;  // the running extension's version, the shell's error, or the other copy
    bool operator==(const AccessState&) const = default;
};

// The state from the shell's answer to GetExtensionInfo (nullptr: no answer), for a program of
// `version` (empty: any version); `installed` tells apart an extension the shell never loaded
// from a missing one.
AccessState access_of_info(GVariant* info, bool installed, std::string_view version);

// Whether this is a Wayland session of GNOME Shell (its name on the session bus), where the
// extension is the only way to control the others.
bool in_gnome_shell_session(Bus& bus);

// Asks the running shell, and the loaded extension's programs.json whether it serves this process.
AccessState extension_access(Bus& bus, std::string_view version);

// Whether `programs` (the text of programs.json) lists `executable`: nothing when it does, else
// the folder of the copy it serves (empty when it lists none).
std::optional<std::filesystem::path> other_copy(std::string_view programs,
                                                const std::filesystem::path& executable);

// The log line that says what the state means for the user, for a program of `version`.
std::string access_line(const AccessState& state, std::string_view version);

// Where the user's own extensions live: $XDG_DATA_HOME, else ~/.local/share, then
// gnome-shell/extensions/<id>.
std::filesystem::path user_extension_folder();

// Whether the extension lies where the shell looks for it (the user's folder or the system's).
bool extension_installed();

// Puts the extension in org.gnome.shell enabled-extensions and takes it out of
// disabled-extensions, which wins over the first: a shell that loaded it turns it on at once,
// any other at the next login.
Result<void> switch_on();

}  // namespace kiv::gnome
