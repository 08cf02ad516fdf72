// Where a drop lands, read from an X server of the test's own: the Desktop folder (from a test
// user-dirs.dirs) when the point is over no window or over the desktop, the received-files folder
// over another window, with no Desktop folder or with no display at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include "dragdrop/dragdrop.hpp"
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

}  // namespace
