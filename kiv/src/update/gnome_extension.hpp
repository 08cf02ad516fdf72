// Putting the bundle's GNOME Shell extension in place for this user: on GNOME on Wayland the
// extension is what lets this computer control the others. The shell loads a new one only at the
// next login, but one it loaded and the user switched off comes back at once. Where the program
// moves or replaces its bundle, the installed extension is told the new executables.
#pragma once

#include <filesystem>
#include <string>

#include "error.hpp"

namespace kiv::update {

enum class Installed {
    AtNextLogin,  // the user logs out and in for the shell to load it
    ActiveNow,    // the running shell turned it on
};

// Installs the extension of the running bundle for this user: its files, programs.json listing
// the bundle's own `kiv` and `tessaloom` (the only programs it serves), and its id in
// org.gnome.shell enabled-extensions (and out of disabled-extensions).
Result<Installed> install_extension();

// The text for the user after an install.
std::string installed_line(Installed installed);

// When this user's extension is installed, its programs.json lists the executables of `bundle`
// from now on (said in the log when that fails).
void relist_programs(const std::filesystem::path& bundle);

}  // namespace kiv::update
