// Placing dropped files: where a drop lands (the folder shown by the file manager's window under
// the pointer, the Desktop folder when the pointer was over no window, else the received-files
// folder), moving the received items there under names that never replace an existing entry,
// and moving the sender's originals to the Trash once the peer placed them.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "error.hpp"

namespace kiv::dragdrop {

// The folder for a drop at (x, y) in global screen coordinates, and whether it really lies under
// that point (a folder window's folder, or the Desktop) or is only the received-files folder.
// The topmost window under the point decides, looking through this process's own windows and
// docks: none, or the desktop's own window, means the Desktop; a window of the file manager
// that publishes its folders (GNOME Files) means the folder of its shown tab when that is a
// local folder that exists; anything else, the received-files folder. In GNOME on Wayland the
// shell tells the window, but neither its title nor the desktop apart from other windows: only
// a file manager's window with one tab gives a folder there.
std::pair<std::filesystem::path, bool> target_at(double x, double y);

// Moves each source into `folder` (created when missing) under its own name, or "stem (n).ext"
// with the first n whose name is free at the moment of the move; an entry that appears meanwhile
// is never replaced. Across file systems the source is copied (contents and permissions), then
// removed. Gives the destinations in the order of the sources; the first failure ends it, and
// what was placed stays placed.
Result<std::vector<std::filesystem::path>> place(const std::filesystem::path& folder,
                                                 const std::vector<std::filesystem::path>& sources);

// Moves each path to the freedesktop Trash; a path that no longer exists is skipped. The first
// refusal stops, and later paths are not tried.
Result<void> trash(const std::vector<std::filesystem::path>& paths);

// The folder whose name the Desktop has for this user (through the XDG user folders), when any.
std::optional<std::filesystem::path> desktop_folder();

}  // namespace kiv::dragdrop
