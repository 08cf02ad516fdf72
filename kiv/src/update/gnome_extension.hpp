// Putting the bundle's GNOME Shell extension in place for this user: on GNOME on Wayland the
// extension is what lets this computer control the others, and the shell loads a new one only at
// the next login, so installing always ends with that advice.
#pragma once

#include <string>

#include "error.hpp"

namespace kiv::update {

// Installs the extension of the running bundle for this user: its files, programs.json listing
// the bundle's own `kiv` and `tessaloom` (the only programs it serves), and its id in
// org.gnome.shell enabled-extensions. The text for the user on success.
Result<std::string> install_extension();

}  // namespace kiv::update
