// Moving the program to the per-user place ~/.local/opt/tessaloom, where it can replace itself:
// the bundle is copied beside the target and renamed (or swapped) in, the user's old copy goes to
// the Trash when the Trash's place for it is free, ~/.local/bin gets links to the new place, and
// the bundle's menu entry and icons are installed for the new place (update/menu_entry.hpp).
#pragma once

#include <filesystem>

#include "error.hpp"

namespace kiv::update {

// Returns the target bundle's path.
Result<std::filesystem::path> move_to_applications();
// Whether the program was just moved ("atualizacao-movido" existed); true once.
bool just_moved();
// Where the Trash keeps a trashed bundle: <data folder>/Trash/files/tessaloom.
std::filesystem::path trash_path(const std::filesystem::path& data_home);

}  // namespace kiv::update
