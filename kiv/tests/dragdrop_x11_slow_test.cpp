// Where a drop lands, read from an X server of the test's own: the Desktop folder (from a test
// user-dirs.dirs) when the point is over no window or over the desktop, the received-files folder
// over another window, with no Desktop folder or with no display at all; over a window of GNOME
// Files (on the test's own session bus, with and without a window manager) the folder of its
// shown tab, looking past window shadows.
#include <gtest/gtest.h>
#include <unistd.h>

#include "dragdrop/dragdrop.hpp"
#include "support/file_manager.hpp"
#include "support/live_device.hpp"
#include "support/session_bus.hpp"
#include "support/support.hpp"
#include "support/xvfb.hpp"

// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using kiv::test::ScopedEnv;
using kiv::test::TempDir;

// A top-level window of the test's own client.
struct WindowShape {
    long pid = 1;  // another process
    bool desktop_type = false;
    bool override_redirect = false;
    int x = 0, y = 0, w = 400, h = 300;
};

Window open_window(Display* d, const WindowShape& shape) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = shape.override_redirect;
    Window w = XCreateWindow(d, DefaultRootWindow(d), shape.x, shape.y, unsigned(shape.w),
                             unsigned(shape.h), 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect, &attributes);
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&shape.pid), 1);
    if (shape.desktop_type) {
        long type = long(XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", False));
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&type), 1);
    }
    XMapRaised(d, w);
    return w;
}

// GLib reads the user folders once per process: every case shares this set-up.
struct DropTarget : ::testing::Test {
    static TempDir& home() {
        static TempDir dir;
        return dir;
    }
    static void SetUpTestSuite() {
        ::setenv("HOME", home().path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home() / "config").c_str(), 1);
        ::setenv("KIV_DOWNLOADS", (home() / "recebidos").c_str(), 1);
        fs::create_directories(home() / "config");
        kiv::test::write_file(home() / "config" / "user-dirs.dirs",
                              "XDG_DESKTOP_DIR=\"$HOME/Mesa\"\n");
    }
    void SetUp() override {
        if (!kiv::test::have_xvfb())
            GTEST_SKIP() << "Xvfb não instalado";
        fs::create_directories(home() / "Mesa");
        server.emplace(1920, 1080);
        display.emplace("DISPLAY", server->display());
        client = server->connect();
    }
    std::pair<fs::path, bool> desktop() const { return {home() / "Mesa", true}; }
    std::pair<fs::path, bool> downloads() const { return {home() / "recebidos", false}; }

    std::optional<kiv::test::Xvfb> server;
    std::optional<ScopedEnv> display;
    kiv::test::XDisplay client;
};

TEST_F(DropTarget, TheTopWindowUnderThePointDecides) {
    const long own = ::getpid();
    struct Case {
        const char* what;
        std::vector<WindowShape> windows;  // bottom first
        bool on_desktop;
    };
    const WindowShape desktop_window{1, true, false, 0, 0, 1920, 1080};
    const std::vector<Case> cases{
        {"no window", {}, true},
        {"the desktop", {desktop_window}, true},
        {"a window of another program", {desktop_window, WindowShape{}}, false},
        {"a window elsewhere", {WindowShape{1, false, false, 1000, 600}}, true},
        {"our own window above the desktop", {desktop_window, WindowShape{own}}, true},
        {"our own window above another program's", {WindowShape{}, WindowShape{own}}, false},
        {"a menu above the desktop", {desktop_window, WindowShape{1, false, true}}, true},
        {"the desktop above a window", {WindowShape{}, desktop_window}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Window> opened;
        for (const auto& shape : c.windows)
            opened.push_back(open_window(client.get(), shape));
        XSync(client.get(), False);
        EXPECT_EQ(kiv::dragdrop::target_at(100.5, 100.5), c.on_desktop ? desktop() : downloads());
        for (Window w : opened)
            XDestroyWindow(client.get(), w);
        XSync(client.get(), False);
    }
}

TEST_F(DropTarget, WithoutADesktopFolderOrADisplayTheReceivedFilesFolder) {
    fs::remove_all(home() / "Mesa");
    EXPECT_EQ(kiv::dragdrop::target_at(10, 10), downloads());
    fs::create_directories(home() / "Mesa");
    EXPECT_EQ(kiv::dragdrop::target_at(10, 10), desktop());
    ScopedEnv no_display("DISPLAY", std::nullopt);
    EXPECT_EQ(kiv::dragdrop::target_at(10, 10), downloads());
}

// GNOME Files with folder windows A and B (B over A), a window with tabs C and D, one on a
// location that is no folder, and a window of another program; the window manager's or not.
struct FolderWindows : DropTarget, ::testing::WithParamInterface<bool> {
    void SetUp() override {
        DropTarget::SetUp();
        if (IsSkipped())
            return;
        if (!kiv::test::have_file_manager())
            GTEST_SKIP() << "GNOME Files não instalado";
        for (const char* name : {"A", "B", "C", "D"})
            fs::create_directories(folders / name);
        bus.emplace();
        bus_env.emplace("DBUS_SESSION_BUS_ADDRESS", bus->address());
        if (GetParam())
            window_manager.emplace(*server, bus->address());
        files.emplace(*server, bus->address());
        a = files->open(uri("A"));
        files->place(a, {100, 150, 600, 400});
        b = files->open(uri("B"));
        files->place(b, {500, 350, 600, 400});
        files->raise(b);
        tabs = files->open(uri("C"));
        files->open_tab(tabs, uri("D"));
        files->place(tabs, {1200, 150, 600, 400});
        ASSERT_TRUE(kiv::test::eventually([&] {
            return files->shows(tabs, {uri("C"), uri("D")}, "D");
        })) << files->windows().size();
        elsewhere = files->open("other-locations:///");
        files->place(elsewhere, {1200, 650, 600, 350});
        kiv::test::open_plain_window(client.get(), {100, 800, 400, 200});
        XSync(client.get(), False);
    }
    std::string uri(const std::string& name) const { return "file://" + (folders / name).string(); }
    std::pair<fs::path, bool> folder(const std::string& name) const {
        return {folders / name, true};
    }

    TempDir folders;
    std::optional<kiv::test::SessionBus> bus;
    std::optional<ScopedEnv> bus_env;
    std::optional<kiv::test::WindowManager> window_manager;
    std::optional<kiv::test::FileManager> files;
    std::string a, b, tabs, elsewhere;
};

TEST_P(FolderWindows, TheFolderOfTheWindowUnderThePoint) {
    struct Case {
        const char* what;
        double x, y;
        std::pair<fs::path, bool> lands;
    };
    const std::vector<Case> cases{
        {"A alone", 200, 250, folder("A")},
        {"B over A", 600, 450, folder("B")},
        {"B alone", 1000, 700, folder("B")},
        {"A beside B's edge, under its shadow", 495, 400, folder("A")},
        {"the shown tab", 1500, 300, folder("D")},
        {"a location that is no folder", 1500, 800, downloads()},
        {"a window of another program", 300, 900, downloads()},
        {"no window", 1000, 900, desktop()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kiv::dragdrop::target_at(c.x, c.y), c.lands) << c.what;

    files->raise(a);
    EXPECT_EQ(kiv::dragdrop::target_at(600, 450), folder("A")) << "A raised over B";
    files->show_tab(tabs, 0);
    ASSERT_TRUE(kiv::test::eventually([&] {
        return files->shows(tabs, {uri("C"), uri("D")}, "C");
    }));
    EXPECT_EQ(kiv::dragdrop::target_at(1500, 300), folder("C")) << "the other tab shown";
}

TEST_P(FolderWindows, AFileManagerThatDoesNotAnswerGivesTheReceivedFilesFolder) {
    files->signal(SIGSTOP);
    EXPECT_EQ(kiv::dragdrop::target_at(200, 250), downloads());
    files->signal(SIGCONT);
    EXPECT_EQ(kiv::dragdrop::target_at(200, 250), folder("A"));
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, FolderWindows, ::testing::Values(false, true),
                         [](const auto& manager) { return manager.param ? "mutter" : "none"; });

}  // namespace
