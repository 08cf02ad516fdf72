#include "gtk/system.hpp"

#include <gio/gio.h>

#include <vector>

#include "shell/helpers.hpp"

namespace tessaloom::gtk {
namespace {

constexpr int SHOW_ITEMS_TIMEOUT_MS = 2000;

// The file manager's answer says whether it took the request; none answering is a no.
bool show_selected(const std::string& uri) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return false;
    const gchar* uris[] = {uri.c_str(), nullptr};
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, SHOW_ITEMS_TIMEOUT_MS, nullptr, &error);
    g_object_unref(bus);
    if (reply)
        g_variant_unref(reply);
    g_clear_error(&error);
    return reply != nullptr;
}

// The launcher, found through the search path, started without a shell and not waited for.
void launch(const std::string& uri) {
    auto argv = launcher_argv(uri);
    std::vector<gchar*> pointers;
    for (auto& argument : argv)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    auto flags = GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL);
    // Without DO_NOT_REAP_CHILD GLib collects the child itself.
    (void)g_spawn_async(nullptr, pointers.data(), nullptr, flags, nullptr, nullptr, nullptr,
                        nullptr);
}

}  // namespace

void reveal_path(const std::filesystem::path& path) {
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    if (error)
        return;
    auto plan = reveal_plan(absolute, path_kind(absolute));
    if (plan.select_uri && show_selected(*plan.select_uri))
        return;
    launch(plan.folder_uri);
}

void open_url(const std::string& url) {
    if (url_allowed(url))
        launch(url);
}

}  // namespace tessaloom::gtk
