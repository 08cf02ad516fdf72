#include "gtk/status_item.hpp"

#include <gio/gio.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include "png/png.hpp"
#include "update/bundle.hpp"

namespace tessaloom::gtk {
namespace {

constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* MENU_PATH = "/StatusNotifierItem/Menu";
constexpr const char* WATCHER = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr std::uint64_t ICON_MAX_BYTES = 1 << 20;

constexpr const char* ITEM_XML = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="SecondaryActivate">
      <arg type="i" direction="in"/><arg type="i" direction="in"/>
    </method>
    <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)xml";

// The icon in ARGB32, big-endian, as the protocol's pixmaps carry it.
struct Pixmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> argb;
};

kiv::Result<Pixmap> pixmap_of(const std::vector<std::uint8_t>& png) {
    auto picture = kiv::png::decode(png, ICON_MAX_BYTES);
    if (!picture)
        return std::unexpected(picture.error());
    Pixmap pixmap{std::int32_t(picture->width), std::int32_t(picture->height), {}};
    pixmap.argb.reserve(picture->rgba.size());
    for (std::size_t at = 0; at + 4 <= picture->rgba.size(); at += 4) {
        const auto* rgba = &picture->rgba[at];
        pixmap.argb.insert(pixmap.argb.end(), {rgba[3], rgba[0], rgba[1], rgba[2]});
    }
    return pixmap;
}

// The icon theme folder beside bin/ (share/icons) when it holds the item's symbolic icon, else
// nothing: hosts then draw the pixmap.
std::filesystem::path icon_theme_folder(const std::string& icon_name) {
    auto folder = kiv::update::executable_path().parent_path().parent_path() / "share/icons";
    std::error_code error;
    if (!std::filesystem::is_regular_file(folder / "hicolor/scalable/status" / (icon_name + ".svg"),
                                          error))
        return {};
    return folder;
}

GVariant* no_pixmaps() {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

}  // namespace

struct StatusItem::Parts {
    std::string id;
    std::string title;
    // The symbolic icon, in one light colour that GNOME's and KDE's panels paint in their text's
    // colour: it reads on dark and on light panels, where the pixmap's dark threads are lost on
    // a dark one. Both empty without the folder.
    std::string icon_name;
    std::filesystem::path folder;
    Pixmap pixmap;
    TrayHandlers handlers;
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint registration = 0;
    guint watch = 0;
    DbusmenuServer* menu = nullptr;

    ~Parts() {
        if (watch)
            g_bus_unwatch_name(watch);
        if (registration)
            g_dbus_connection_unregister_object(bus, registration);
        if (menu)
            g_object_unref(menu);
        if (node)
            g_dbus_node_info_unref(node);
        if (bus)
            g_object_unref(bus);
    }

    GVariant* icon_pixmaps() const {
        GVariantBuilder pixmaps;
        g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
        g_variant_builder_add(&pixmaps, "(ii@ay)", pixmap.width, pixmap.height,
                              g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(),
                                                        pixmap.argb.size(), 1));
        return g_variant_builder_end(&pixmaps);
    }

    GVariant* property(std::string_view name) const {
        if (name == "Category")
            return g_variant_new_string("ApplicationStatus");
        if (name == "Id")
            return g_variant_new_string(id.c_str());
        if (name == "Title")
            return g_variant_new_string(title.c_str());
        if (name == "Status")
            return g_variant_new_string("Active");
        if (name == "WindowId")
            return g_variant_new_int32(0);
        if (name == "IconThemePath")
            return g_variant_new_string(folder.c_str());
        if (name == "IconName")
            return g_variant_new_string(icon_name.c_str());
        if (name == "IconPixmap")
            return icon_pixmaps();
        if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
            return no_pixmaps();
        if (name == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), title.c_str(), "");
        if (name == "ItemIsMenu")
            return g_variant_new_boolean(FALSE);
        if (name == "Menu")
            return g_variant_new_object_path(MENU_PATH);
        return g_variant_new_string("");  // the names of the overlay, attention icon and movie
    }

    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar* name, GError**, gpointer self) {
        return static_cast<Parts*>(self)->property(name);
    }

    // The menu comes over dbusmenu; the middle click, the wheel and the host's request for a
    // menu of our own do nothing.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* arguments, GDBusMethodInvocation* invocation,
                        gpointer self) {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        auto& handlers = static_cast<Parts*>(self)->handlers;
        if (g_strcmp0(method, "Activate") != 0 || !handlers.on_click)
            return;
        gint32 x = 0, y = 0;
        g_variant_get(arguments, "(ii)", &x, &y);
        handlers.on_click(Point{x, y});
    }

    // Registration by path: the watcher takes our unique name as the item's bus name.
    static void on_watcher(GDBusConnection* bus, const gchar*, const gchar*, gpointer) {
        g_dbus_connection_call(bus, WATCHER, WATCHER_PATH, WATCHER, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", ITEM_PATH), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                               nullptr, nullptr, nullptr);
    }

    static void on_entry(DbusmenuMenuitem* chosen, guint, gpointer self) {
        auto& handlers = static_cast<Parts*>(self)->handlers;
        if (handlers.on_menu)
            handlers.on_menu(
                *static_cast<std::string*>(g_object_get_data(G_OBJECT(chosen), "tessaloom-entry")));
    }
};

kiv::Result<std::unique_ptr<StatusItem>> StatusItem::publish(const TrayContents& wanted,
                                                             TrayHandlers handlers) {
    auto parts = std::make_unique<Parts>();
    parts->id = wanted.id;
    parts->title = wanted.tooltip;
    parts->folder = icon_theme_folder(wanted.id + "-symbolic");
    if (!parts->folder.empty())
        parts->icon_name = wanted.id + "-symbolic";
    parts->handlers = std::move(handlers);
    auto pixmap = pixmap_of(wanted.icon_png);
    if (!pixmap)
        return kiv::fail("não consegui preparar o ícone da bandeja", pixmap.error());
    parts->pixmap = std::move(*pixmap);

    GError* error = nullptr;
    parts->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    parts->node = parts->bus ? g_dbus_node_info_new_for_xml(ITEM_XML, &error) : nullptr;
    static const GDBusInterfaceVTable calls{Parts::on_call, Parts::on_get, nullptr, {}};
    if (parts->node)
        parts->registration = g_dbus_connection_register_object(
            parts->bus, ITEM_PATH, g_dbus_node_info_lookup_interface(parts->node, ITEM_INTERFACE),
            &calls, parts.get(), nullptr, &error);
    if (!parts->registration) {
        std::string text = error ? error->message : "?";
        g_clear_error(&error);
        return kiv::fail("não consegui publicar o ícone da bandeja: " + text);
    }
    parts->menu = dbusmenu_server_new(MENU_PATH);
    std::unique_ptr<StatusItem> item(new StatusItem(std::move(parts)));
    item->set_menu(wanted.menu);
    item->parts_->watch =
        g_bus_watch_name_on_connection(item->parts_->bus, WATCHER, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       Parts::on_watcher, nullptr, nullptr, nullptr);
    return item;
}

StatusItem::StatusItem(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

StatusItem::~StatusItem() = default;

const std::string& StatusItem::id() const {
    return parts_->id;
}

void StatusItem::set_menu(const TrayMenu& entries) {
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    for (const auto& entry : entries) {
        DbusmenuMenuitem* item = dbusmenu_menuitem_new();
        if (entry.id.empty()) {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE,
                                           DBUSMENU_CLIENT_TYPES_SEPARATOR);
        } else {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
            g_object_set_data_full(
                G_OBJECT(item), "tessaloom-entry", new std::string(entry.id),
                +[](gpointer data) { delete static_cast<std::string*>(data); });
            g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                             G_CALLBACK(Parts::on_entry), parts_.get());
        }
        dbusmenu_menuitem_child_append(root, item);
        g_object_unref(item);
    }
    dbusmenu_server_set_root(parts_->menu, root);
    g_object_unref(root);
}

}  // namespace tessaloom::gtk
