#include <glib.h>

#include "dragdrop/dragdrop.hpp"
#include "dragdrop/file_manager.hpp"
#include "dragdrop/under.hpp"
#include "input/x11/platform.hpp"
#include "say.hpp"
#include "transfer/downloads.hpp"

namespace kiv::dragdrop {
namespace {

// The folder shown by the file manager's window under the point; nothing for any other window.
std::optional<std::filesystem::path> file_manager_folder(const Under& window) {
    if (window.object_path.empty() || window.bus_name.empty())
        return std::nullopt;
    auto tabs = tabs_of(window.bus_name, window.object_path);
    if (!tabs) {
        sayf("o gerenciador de arquivos não disse a pasta: {}", tabs.error().chain());
        return std::nullopt;
    }
    if (!*tabs)
        return std::nullopt;
    return shown_folder(**tabs, window.title);
}

std::optional<std::filesystem::path> folder_under(const Under& under) {
    switch (under.kind) {
        case Under::Kind::Desktop:
            return desktop_folder();
        case Under::Kind::Window:
            return file_manager_folder(under);
        case Under::Kind::Unknown:
            break;
    }
    return std::nullopt;
}

}  // namespace

Under under_point(double x, double y) {
    // XWayland sees none of the Wayland windows (over any of them it would tell the desktop):
    // in a Wayland session the shell answers.
    if (input::x11::is_wayland_session())
        return shell_under_point(x, y);
    return x11_under_point(x, y);
}

std::optional<std::filesystem::path> desktop_folder() {
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
    if (!folder || !*folder)
        return std::nullopt;
    return std::filesystem::path(folder);
}

std::pair<std::filesystem::path, bool> target_at(double x, double y) {
    auto folder = folder_under(under_point(x, y));
    std::error_code error;
    if (folder && std::filesystem::is_directory(*folder, error))
        return {*folder, true};
    return {transfer::downloads_dir(), false};
}

}  // namespace kiv::dragdrop
