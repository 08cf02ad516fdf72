// The folders a file manager's windows show, as GNOME Files publishes them on the session bus:
// the program that owns org.freedesktop.FileManager1 lists each window's tabs by the window's
// object path (OpenWindowsWithLocations). No tab is marked as the one shown; the window's title
// names it. Other file managers publish nothing of the kind.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"

namespace kiv::dragdrop {

// A drop waits this long at most for the file manager's answer.
inline constexpr std::chrono::milliseconds FILE_MANAGER_TIMEOUT{2000};

// The locations (URIs) of the tabs of the window at `object_path`, in tab order, when the
// program with the unique bus name `bus_name` is the file manager; nothing when it is not, or
// lists no such window; an error when it does not answer.
Result<std::optional<std::vector<std::string>>> tabs_of(const std::string& bus_name,
                                                        const std::string& object_path);

// The local folder a window with these tabs shows: its only tab, else the one tab named as the
// window's title; nothing when no single tab is, or when that tab is not a local folder (Trash,
// Recent, Starred, a remote location…).
std::optional<std::filesystem::path> shown_folder(const std::vector<std::string>& tabs,
                                                  const std::optional<std::string>& title);

}  // namespace kiv::dragdrop
