#include "dragdrop/file_manager.hpp"

#include <glib.h>

#include <algorithm>

#include "gnome/bus.hpp"

namespace kiv::dragdrop {
namespace {

constexpr const char* FILE_MANAGER = "org.freedesktop.FileManager1";
constexpr const char* FILE_MANAGER_PATH = "/org/freedesktop/FileManager1";

// The unique bus name of the file manager now; nothing when none runs.
std::optional<std::string> file_manager_owner(gnome::Bus& bus) {
    auto answer =
        bus.call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus"},
                 "GetNameOwner", g_variant_new("(s)", FILE_MANAGER), FILE_MANAGER_TIMEOUT);
    if (!answer)
        return std::nullopt;
    const char* owner = nullptr;
    g_variant_get(answer->get(), "(&s)", &owner);
    return std::string(owner);
}

std::optional<std::filesystem::path> local_path(const std::string& uri) {
    char* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (!path)
        return std::nullopt;
    std::filesystem::path local(path);
    g_free(path);
    return local;
}

// The name a local folder goes by in a window title.
std::optional<std::string> display_name(const std::string& uri) {
    auto path = local_path(uri);
    if (!path)
        return std::nullopt;
    char* name = g_filename_display_basename(path->c_str());
    std::string text(name);
    g_free(name);
    return text;
}

}  // namespace

Result<std::optional<std::vector<std::string>>> tabs_of(const std::string& bus_name,
                                                        const std::string& object_path) {
    auto& bus = gnome::Bus::process();
    if (file_manager_owner(bus) != bus_name)
        return std::nullopt;
    auto windows = bus.property({bus_name, FILE_MANAGER_PATH, FILE_MANAGER},
                                "OpenWindowsWithLocations", FILE_MANAGER_TIMEOUT);
    if (!windows)
        return fail(windows.error());
    if (!g_variant_is_of_type(windows->get(), G_VARIANT_TYPE("a{sas}")))
        return fail("a lista de janelas veio num formato inesperado");
    gnome::Variant tabs(
        g_variant_lookup_value(windows->get(), object_path.c_str(), G_VARIANT_TYPE_STRING_ARRAY));
    if (!tabs)
        return std::nullopt;
    gsize count = 0;
    const char** uris = g_variant_get_strv(tabs.get(), &count);
    std::vector<std::string> found(uris, uris + count);
    g_free(uris);
    return found;
}

std::optional<std::filesystem::path> shown_folder(const std::vector<std::string>& tabs,
                                                  const std::optional<std::string>& title) {
    if (tabs.size() == 1)
        return local_path(tabs.front());
    auto named = [&](const std::string& uri) { return title && display_name(uri) == *title; };
    if (std::ranges::count_if(tabs, named) != 1)
        return std::nullopt;
    return local_path(*std::ranges::find_if(tabs, named));
}

}  // namespace kiv::dragdrop
