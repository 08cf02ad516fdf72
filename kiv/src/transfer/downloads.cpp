#include "transfer/downloads.hpp"

#include <glib.h>

#include <cstdlib>

#include "home.hpp"
#include "text.hpp"

namespace kiv::transfer {

std::filesystem::path downloads_dir() {
    if (const char* chosen = std::getenv("KIV_DOWNLOADS");
        chosen != nullptr && text::is_utf8(chosen))
        return chosen;
    constexpr const char* OWN = "Tessaloom";
    // GLib answers nothing when user-dirs.dirs names no download folder.
    if (const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); xdg != nullptr)
        return std::filesystem::path(xdg) / OWN;
    if (auto home = identity::user_home())
        return *home / "Downloads" / OWN;
    return OWN;
}

}  // namespace kiv::transfer
