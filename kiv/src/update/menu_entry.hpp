// The program in the desktop's application menu: the bundle's menu entry goes to the user's
// applications folder with its program made absolute for the bundle's place, and the bundle's
// application icons to the user's hicolor icon theme, where desktops find them by name. Only
// files of our own name are written there; nothing else in those folders is touched.
#pragma once

#include <filesystem>

namespace kiv::update {

// Installs the entry and the icons of `bundle` under `data_home` (XDG_DATA_HOME, else
// ~/.local/share), replacing earlier copies of ours; a failure is logged, never fatal.
void install_menu_entry(const std::filesystem::path& bundle,
                        const std::filesystem::path& data_home);

}  // namespace kiv::update
