#include "support/kde_windows.hpp"

#include <wayland-client.h>

#include "kde/connection.hpp"
#include "kde/grant.hpp"
#include "plasma-window-management-client-protocol.h"
#include "process.hpp"
#include "support/support.hpp"

namespace kiv::test {
namespace {

// Version 13 is the first that names each window by its uuid.
constexpr std::uint32_t UUID_VERSION = 13;

}  // namespace

bool grant_window_management() {
    auto self = process::own_executable();
    if (!self)
        return false;
    auto text = kde::grant_text(*self);
    text.insert(text.size() - 1, std::string(",") + WINDOW_MANAGEMENT);
    // KDE notices a new entry, not a changed one; and of two entries for one executable KWin
    // may take either.
    std::error_code ignored;
    std::filesystem::remove(kde::grant_path(*self), ignored);
    write_file(kde::applications_folder() / "tessaloom-teste-janelas.desktop", text);
    return true;
}

std::optional<std::vector<std::string>> kde_window_uuids() {
    auto connection = kde::Connection::open();
    if (!connection)
        return std::nullopt;
    auto offered = (*connection)->global(WINDOW_MANAGEMENT);
    if (!offered || offered->version < UUID_VERSION)
        return std::nullopt;
    auto* manager = static_cast<org_kde_plasma_window_management*>(
        (*connection)->bind(*offered, org_kde_plasma_window_management_interface, UUID_VERSION));
    std::vector<std::string> uuids;
    static const org_kde_plasma_window_management_listener events{
        .show_desktop_changed = [](void*, org_kde_plasma_window_management*, std::uint32_t) {},
        .window = [](void*, org_kde_plasma_window_management*, std::uint32_t) {},
        .stacking_order_changed = [](void*, org_kde_plasma_window_management*, wl_array*) {},
        .stacking_order_uuid_changed = [](void*, org_kde_plasma_window_management*, const char*) {},
        .window_with_uuid =
            [](void* found, org_kde_plasma_window_management*, std::uint32_t, const char* uuid) {
                static_cast<std::vector<std::string>*>(found)->emplace_back(uuid);
            },
    };
    org_kde_plasma_window_management_add_listener(manager, &events, &uuids);
    bool answered = (*connection)->roundtrip() && (*connection)->roundtrip();
    org_kde_plasma_window_management_destroy(manager);
    if (!answered)
        return std::nullopt;
    return uuids;
}

}  // namespace kiv::test
