#include "support/file_manager.hpp"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "support/live_device.hpp"

// After the project's headers: Xlib defines None and Bool as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kiv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Start-up waits for services the test bus does not offer (indexer, volume monitors): seconds.
constexpr auto START_TIMEOUT = 90s;

std::optional<std::string> text_property(Display* d, Window w, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> text;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1024, False, AnyPropertyType,
                           &type, &format, &count, &after, &data) == Success &&
        data && format == 8)
        text.emplace(reinterpret_cast<const char*>(data), count);
    if (data)
        XFree(data);
    return text;
}

std::vector<long> frame_extents(Display* d, Window w) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> extents(4, 0);
    if (XGetWindowProperty(d, w, XInternAtom(d, "_GTK_FRAME_EXTENTS", False), 0, 4, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data && format == 32 && count == 4)
        extents.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + 4);
    if (data)
        XFree(data);
    return extents;
}

// Where `w` lies on the root window.
input::Rect geometry(Display* d, Window w) {
    XWindowAttributes a{};
    Window child = None;
    int x = 0, y = 0;
    XGetWindowAttributes(d, w, &a);
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return {x, y, a.width, a.height};
}

// The window on top: the window manager's stacking order when it keeps one, else the root's.
Window topmost(Display* d) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window top = None;
    if (XGetWindowProperty(d, DefaultRootWindow(d),
                           XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False), 0, 4096, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data && format == 32 && count > 0)
        top = Window(reinterpret_cast<long*>(data)[count - 1]);
    if (data)
        XFree(data);
    if (top != None)
        return top;
    Window root = None, parent = None, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n) && n > 0)
        top = children[n - 1];
    if (children)
        XFree(children);
    return top;
}

// A home of its own, in the session of `env` (its display and bus), with `settings` in a key
// file when given, else the defaults.
Env own_home(Env env, const TempDir& home, const std::optional<std::string>& settings) {
    fs::create_directories(home / "run");
    ::chmod((home / "run").c_str(), 0700);
    env.insert_or_assign("HOME", home.path().string());
    env.insert_or_assign("XDG_RUNTIME_DIR", (home / "run").string());
    env.insert_or_assign("XDG_CONFIG_HOME", (home / "config").string());
    env.insert_or_assign("XDG_DATA_HOME", (home / "data").string());
    env.insert_or_assign("XDG_CACHE_HOME", (home / "cache").string());
    env.insert_or_assign("GSETTINGS_BACKEND", settings ? "keyfile" : "memory");
    if (settings)
        write_file(home / "config" / "glib-2.0" / "settings" / "keyfile", *settings);
    env.insert_or_assign("GTK_A11Y", "none");
    // GTK 4 draws through OpenGL by default, which here is the processor's software rasterizer:
    // on a loaded machine each frame then took so long that a new tab or a folder shown could
    // wait beyond any test's patience. Nothing reads its pixels.
    env.insert_or_assign("GSK_RENDERER", "cairo");
    env.insert_or_assign("NO_AT_BRIDGE", "1");
    env.insert_or_assign("LANG", "C.UTF-8");
    return env;
}

Env x_session(const Xvfb& server, const std::string& bus_address) {
    return {{"DISPLAY", server.display()}, {"DBUS_SESSION_BUS_ADDRESS", bus_address}};
}

GVariant* call(GDBusConnection* bus, const char* name, const std::string& path,
               const char* interface, const char* method, GVariant* parameters) {
    GError* error = nullptr;
    GVariant* answer =
        g_dbus_connection_call_sync(bus, name, path.c_str(), interface, method, parameters, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (error)
        g_error_free(error);
    return answer;
}

}  // namespace

bool have_file_manager() {
    return ::access("/usr/bin/nautilus", X_OK) == 0;
}

unsigned long open_plain_window(Display* d, input::Rect place) {
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), place.x, place.y, unsigned(place.w),
                                   unsigned(place.h), 0, 0, 0);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = place.x;
    hints.y = place.y;
    hints.width = place.w;
    hints.height = place.h;
    XSetWMNormalHints(d, w, &hints);
    XMapRaised(d, w);
    // A window manager maps it once it has framed it.
    eventually([&] {
        XWindowAttributes a{};
        return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
    });
    return w;
}

WindowManager::WindowManager(const Xvfb& server, const std::string& bus_address)
    : process_({"mutter", "--x11", "--replace"},
               own_home(x_session(server, bus_address), home_, std::nullopt)) {
    auto x = server.connect();
    Display* d = x.get();
    Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    bool managing = eventually(
        [&] {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type,
                               &format, &count, &after, &data);
            if (data)
                XFree(data);
            return count == 1;
        },
        START_TIMEOUT);
    if (!managing)
        throw std::runtime_error("mutter não assumiu a tela: " + process_.output());
}

FileManager::FileManager(const Xvfb& server, const std::string& bus_address)
    : FileManager(x_session(server, bus_address), std::nullopt, server.connect()) {}

FileManager::FileManager(const Env& session)
    : FileManager(
          [&] {
              // Its own runtime folder: the compositor's socket by its whole path.
              Env env = session;
              env["WAYLAND_DISPLAY"] =
                  session.at("XDG_RUNTIME_DIR") + "/" + session.at("WAYLAND_DISPLAY");
              return env;
          }(),
          "[org/gnome/nautilus/window-state]\nmaximized=true\n", std::nullopt) {}

FileManager::FileManager(Env env, const std::optional<std::string>& settings,
                         std::optional<XDisplay> x)
    : process_({"nautilus", "--gapplication-service"}, own_home(env, home_, settings)),
      x_(std::move(x)) {
    const std::string& bus_address = env.at("DBUS_SESSION_BUS_ADDRESS");
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus_)
        throw std::runtime_error(std::string("sem barramento: ") + error->message);
    bool owned = eventually(
        [&] {
            GVariant* answer =
                call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "NameHasOwner", g_variant_new("(s)", "org.freedesktop.FileManager1"));
            gboolean has = FALSE;
            if (answer) {
                g_variant_get(answer, "(b)", &has);
                g_variant_unref(answer);
            }
            return has == TRUE;
        },
        START_TIMEOUT);
    if (!owned)
        throw std::runtime_error("o gerenciador de arquivos não iniciou: " + process_.output());
}

FileManager::~FileManager() {
    if (bus_) {
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
}

std::map<std::string, std::vector<std::string>> FileManager::windows() const {
    std::map<std::string, std::vector<std::string>> found;
    GVariant* answer =
        call(bus_, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
             "org.freedesktop.DBus.Properties", "Get",
             g_variant_new("(ss)", "org.freedesktop.FileManager1", "OpenWindowsWithLocations"));
    if (!answer)
        return found;
    GVariant* listed = nullptr;
    g_variant_get(answer, "(v)", &listed);
    GVariantIter* windows = nullptr;
    const char* path = nullptr;
    GVariantIter* tabs = nullptr;
    g_variant_get(listed, "a{sas}", &windows);
    while (g_variant_iter_loop(windows, "{&sas}", &path, &tabs)) {
        auto& into = found[path];
        const char* uri = nullptr;
        while (g_variant_iter_loop(tabs, "&s", &uri))
            into.emplace_back(uri);
    }
    g_variant_iter_free(windows);
    g_variant_unref(listed);
    g_variant_unref(answer);
    return found;
}

std::string FileManager::open(const std::string& uri) {
    const auto before = windows();
    const char* uris[] = {uri.c_str(), nullptr};
    GVariant* answer =
        call(bus_, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
             "org.freedesktop.FileManager1", "ShowFolders", g_variant_new("(^ass)", uris, ""));
    if (answer)
        g_variant_unref(answer);
    std::string opened;
    eventually(
        [&] {
            for (const auto& [path, tabs] : windows())
                if (!before.contains(path) && tabs == std::vector{uri} && (!x_ || x_window(path)))
                    opened = path;
            return !opened.empty();
        },
        START_TIMEOUT);
    if (opened.empty())
        throw std::runtime_error("nenhuma janela abriu em " + uri + ": " + process_.output());
    return opened;
}

void FileManager::act(const std::string& window, const char* action, const char* parameter_type,
                      const std::string& parameter) const {
    GVariantBuilder parameters;
    g_variant_builder_init(&parameters, G_VARIANT_TYPE("av"));
    if (std::string_view(parameter_type) == "s")
        g_variant_builder_add(&parameters, "v", g_variant_new_string(parameter.c_str()));
    else if (std::string_view(parameter_type) == "i")
        g_variant_builder_add(&parameters, "v", g_variant_new_int32(std::stoi(parameter)));
    GVariant* answer =
        call(bus_, "org.gnome.Nautilus", window, "org.gtk.Actions", "Activate",
             g_variant_new("(s@ava{sv})", action, g_variant_builder_end(&parameters), nullptr));
    if (answer)
        g_variant_unref(answer);
}

void FileManager::open_tab(const std::string& window, const std::string& uri) {
    const auto count = windows()[window].size();
    act(window, "new-tab", "", "");
    eventually([&] { return windows()[window].size() == count + 1; });
    go_to(window, uri);
    show_tab(window, int(count));
}

void FileManager::go_to(const std::string& window, const std::string& uri) {
    act(window, "open-location", "s", uri);
}

void FileManager::show_tab(const std::string& window, int index) {
    act(window, "go-to-tab", "i", std::to_string(index));
}

bool FileManager::shows(const std::string& window, const std::vector<std::string>& tabs,
                        const std::string& title) {
    return windows()[window] == tabs &&
           text_property(x_->get(), Window(x_window(window)), "_NET_WM_NAME") == title;
}

unsigned long FileManager::x_window(const std::string& window) const {
    Display* d = x_->get();
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    Window found = None;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && found == None; ++i) {
            XWindowAttributes a{};
            if (text_property(d, children[i], "_GTK_WINDOW_OBJECT_PATH") == window &&
                XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable)
                found = children[i];
        }
    }
    if (children)
        XFree(children);
    return found;
}

void FileManager::place(const std::string& window, input::Rect shown) {
    Display* d = x_->get();
    Window w = x_window(window);
    auto e = frame_extents(d, w);  // left, right, top, bottom
    const input::Rect whole{shown.x - std::int32_t(e[0]), shown.y - std::int32_t(e[2]),
                            shown.w + std::int32_t(e[0] + e[1]),
                            shown.h + std::int32_t(e[2] + e[3])};
    bool placed = eventually([&] {
        XMoveResizeWindow(d, w, whole.x, whole.y, unsigned(whole.w), unsigned(whole.h));
        XSync(d, False);
        return eventually([&] { return geometry(d, w) == whole; }, 2s);
    });
    if (!placed)
        throw std::runtime_error("a janela " + window + " não foi para o lugar");
}

void FileManager::raise(const std::string& window) {
    Display* d = x_->get();
    Window w = x_window(window);
    bool raised = eventually([&] {
        // A window manager keeps the window that has the focus from being covered by another
        // program's request; a pager's request to activate a window goes through.
        XEvent activate{};
        activate.xclient.type = ClientMessage;
        activate.xclient.window = w;
        activate.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        activate.xclient.format = 32;
        activate.xclient.data.l[0] = 2;  // from a pager
        XSendEvent(d, DefaultRootWindow(d), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &activate);
        XRaiseWindow(d, w);
        XSync(d, False);
        return eventually([&] { return topmost(d) == w; }, 2s);
    });
    if (!raised)
        throw std::runtime_error("a janela " + window + " não ficou por cima");
}

}  // namespace kiv::test
