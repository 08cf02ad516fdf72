// Where the configuration folder is. Computed afresh at every call, never created here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kiv::identity {
// KIV_HOME when set to valid UTF-8 (unchanged), else $XDG_CONFIG_HOME/kiv, else ~/.config/kiv
// (HOME, else the user database), else ./kiv.
std::filesystem::path home();
// The environment variable `name` when it is set to valid UTF-8.
std::optional<std::string> env_utf8(const char* name);
// The user's home folder: HOME when set to non-empty valid UTF-8, else the user database.
std::optional<std::filesystem::path> user_home();
}  // namespace kiv::identity

namespace kiv::package {
// The folder of a packaged installation; there is none on this platform.
std::optional<std::filesystem::path> home();
}  // namespace kiv::package
