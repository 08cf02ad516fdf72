// Files dragged between two `kiv run` daemons on test hosts, each on its own Xvfb, with a small
// XDND drag source of the test's own as the file manager: a file dragged across Ana's edge lands
// in Bia's Desktop folder and the source on Ana sees no drop and no Escape; a file dragged back
// from Bia's source lands in Ana's Desktop folder and Bia's source is ended with Escape. With
// GNOME Files on Bia's screen (with and without a window manager), files dropped over its
// windows land in the folder shown under the pointer, under a free name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "support/file_drags.hpp"
#include "support/file_manager.hpp"
#include "support/live_device.hpp"
#include "support/session_bus.hpp"
#include "support/xdnd_source.hpp"

// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace {

namespace fs = std::filesystem;
using kiv::test::write_file;
using namespace std::chrono_literals;
using kiv::test::count_of;
using kiv::test::eventually;
using kiv::test::X11Device;

constexpr int EDGE_X = kiv::test::X11PairTest::EDGE_X, ROW = kiv::test::X11PairTest::ROW;

fs::path desktop(const X11Device& m) {
    return kiv::test::desktop_of(m.device);
}
fs::path trashed(const X11Device& m) {
    return kiv::test::trash_of(m.device);
}

class DragsX11 : public kiv::test::X11PairTest {
  protected:
    void prepare(X11Device& machine) override { kiv::test::keep_files_at_home(machine.device); }

    std::string logs() const { return ana_run_->output() + bia_run_->output(); }
};

TEST_F(DragsX11, AFileDraggedAcrossTheEdgeLandsOnTheOtherDesktop) {
    const auto original = ana_->device.home / "docs" / "nota.txt";
    write_file(original, "nota");
    kiv::test::XdndSource source(ana_->server, {original}, user_->pointer(), user_->keyboard());
    user_->place(EDGE_X - 100, ROW);
    user_->button(1, true);
    // The press reads the drag count before the drag begins.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(source.begin());
    ASSERT_TRUE(kiv::test::push_drag_across(*user_, *ana_run_)) << logs();
    EXPECT_TRUE(bia_run_->wait_for("← Ana está arrastando 1 item(ns) para cá")) << logs();
    EXPECT_TRUE(ana_run_->wait_for("→ arquivos arrastados entregues a Bia (nota.txt)")) << logs();
    for (int i = 0; i < 3; ++i)
        user_->move_by(4, 4);
    EXPECT_TRUE(eventually([&] { return source.report().aware_positions > 0; }, 5s));
    user_->button(1, false);
    EXPECT_TRUE(
        bia_run_->wait_for(fmt::format("← 1 arquivo(s) de Ana em {}", desktop(*bia_).string())))
        << logs();
    EXPECT_TRUE(
        ana_run_->wait_for("→ 1 item(ns) movido(s) para Bia; os originais foram para a Lixeira"))
        << logs();
    EXPECT_EQ(kiv::test::read_file(desktop(*bia_) / "nota.txt"), "nota");
    EXPECT_EQ(kiv::test::read_file(trashed(*ana_) / "nota.txt"), "nota");
    std::this_thread::sleep_for(300ms);
    auto report = source.report();
    EXPECT_TRUE(report.ended);
    EXPECT_FALSE(report.dropped);
    EXPECT_FALSE(report.saw_escape);
    EXPECT_GE(report.served, 1);

    // Once the drag is over, the crossing holds the input as any other: keys reach Bia only.
    auto watcher = ana_->server.connect();
    Display* w = watcher.get();
    Window window = XCreateSimpleWindow(w, DefaultRootWindow(w), 0, 0, 200, 200, 0, 0, 0);
    XSelectInput(w, window, KeyPressMask);
    XMapWindow(w, window);
    XSync(w, False);
    XISetFocus(w, user_->keyboard(), window, CurrentTime);
    XSync(w, False);
    // The first motion after the drag takes the grab.
    user_->move_by(4, 0);
    std::this_thread::sleep_for(300ms);
    user_->key(38, true);
    EXPECT_TRUE(eventually([&] { return bia_->keys() == std::vector<unsigned>{38}; })) << logs();
    user_->key(38, false);
    std::this_thread::sleep_for(300ms);
    XSync(w, False);
    int local_keys = 0;
    while (XPending(w)) {
        XEvent e;
        XNextEvent(w, &e);
        local_keys += e.type == KeyPress;
    }
    EXPECT_EQ(local_keys, 0);
}

TEST_F(DragsX11, AFileDraggedBackLandsHereAndTheOtherSourceSeesEscape) {
    const auto original = bia_->device.home / "docs" / "planilha.ods";
    write_file(original, "ods");
    ASSERT_TRUE(kiv::test::cross_right_edge(*user_, *ana_run_, EDGE_X, ROW)) << logs();
    ASSERT_TRUE(bia_run_->wait_for("← teclado e mouse de Ana")) << logs();
    user_->button(1, true);
    ASSERT_TRUE(eventually([&] {
        return (kiv::test::core_state(bia_->reader.get()).buttons & Button1Mask) != 0;
    })) << logs();
    auto core_pointer = kiv::test::device_id(bia_->reader.get(), "Virtual core pointer");
    auto core_keyboard = kiv::test::device_id(bia_->reader.get(), "Virtual core keyboard");
    ASSERT_TRUE(core_pointer && core_keyboard);
    kiv::test::XdndSource source(bia_->server, {original}, *core_pointer, *core_keyboard);
    ASSERT_TRUE(source.begin());
    ASSERT_TRUE(eventually(
        [&] {
            user_->move_by(-60, 0);
            return ana_run_->wait_for("← teclado e mouse de volta", 1s);
        },
        20s))
        << logs();
    EXPECT_TRUE(bia_run_->wait_for("→ arrastando 1 item(ns) daqui para Ana")) << logs();
    EXPECT_TRUE(ana_run_->wait_for("← Bia está arrastando 1 item(ns) para cá")) << logs();
    user_->button(1, false);
    EXPECT_TRUE(
        ana_run_->wait_for(fmt::format("← 1 arquivo(s) de Bia em {}", desktop(*ana_).string())))
        << logs();
    EXPECT_TRUE(
        bia_run_->wait_for("→ 1 item(ns) movido(s) para Ana; os originais foram para a Lixeira"))
        << logs();
    EXPECT_EQ(kiv::test::read_file(desktop(*ana_) / "planilha.ods"), "ods");
    EXPECT_EQ(kiv::test::read_file(trashed(*bia_) / "planilha.ods"), "ods");
    EXPECT_TRUE(eventually([&] { return source.report().ended; }, 5s));
    EXPECT_TRUE(source.report().saw_escape);
    EXPECT_FALSE(source.report().dropped);
}

// GNOME Files on Bia's screen, on a session bus her daemon shares: folder windows A and B (B over
// A, where B already holds the name dropped), a window with tabs C and D (D shown), one on a
// location that is no folder, and a window of another program.
class DropsOnFolderWindows : public DragsX11, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        if (!kiv::test::have_file_manager())
            GTEST_SKIP() << "GNOME Files não instalado";
        DragsX11::SetUp();
    }

    void prepare(X11Device& machine) override {
        DragsX11::prepare(machine);
        if (&machine != &*bia_)
            return;
        for (const char* name : {"A", "B", "C", "D"})
            fs::create_directories(folder(name));
        write_file(folder("B") / "report.pdf", "old");
        machine.device.extra_env["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
        if (GetParam())
            window_manager_.emplace(machine.server, bus_.address());
        files_.emplace(machine.server, bus_.address());
        auto& files = *files_;
        files.place(files.open(uri("A")), {100, 150, 600, 400});
        auto b = files.open(uri("B"));
        files.place(b, {500, 350, 600, 400});
        files.raise(b);
        auto tabs = files.open(uri("C"));
        files.open_tab(tabs, uri("D"));
        files.place(tabs, {1200, 150, 600, 400});
        ASSERT_TRUE(eventually([&] { return files.shows(tabs, {uri("C"), uri("D")}, "D"); }));
        files.place(files.open("other-locations:///"), {1200, 650, 600, 350});
        other_ = machine.server.connect();
        kiv::test::open_plain_window(other_.get(), {100, 800, 400, 200});
    }

    fs::path folder(const std::string& name) const { return bia_->device.home / "pastas" / name; }
    std::string uri(const std::string& name) const { return "file://" + folder(name).string(); }

    bool drag_and_drop(const fs::path& original, int x, int y, const fs::path& into) {
        return kiv::test::drag_and_drop(
            {*ana_, *user_, *ana_run_, *bia_run_, [&] { return bia_->pointer(); }}, original, x, y,
            into);
    }

    kiv::test::SessionBus bus_;
    std::optional<kiv::test::WindowManager> window_manager_;
    std::optional<kiv::test::FileManager> files_;
    kiv::test::XDisplay other_;
};

TEST_P(DropsOnFolderWindows, FilesLandInTheFolderShownUnderThePointer) {
    const auto& bia_home = bia_->device.home;
    struct Case {
        const char* what;
        const char* name;
        int x, y;
        fs::path into;
        const char* placed_as;
    };
    const std::vector<Case> cases{
        {"B over A, where the name is taken", "report.pdf", 600, 450, folder("B"),
         "report (1).pdf"},
        {"the shown tab", "tab.txt", 1500, 300, folder("D"), "tab.txt"},
        {"a location that is no folder", "lugar.txt", 1500, 800, bia_home / "recebidos",
         "lugar.txt"},
        {"a window of another program", "outro.txt", 300, 900, bia_home / "recebidos", "outro.txt"},
        {"no window", "mesa.txt", 1000, 900, desktop(*bia_), "mesa.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto original = ana_->device.home / "docs" / c.name;
        write_file(original, c.what);
        ASSERT_TRUE(drag_and_drop(original, c.x, c.y, c.into)) << logs();
        EXPECT_EQ(kiv::test::read_file(c.into / c.placed_as), c.what);
        EXPECT_EQ(kiv::test::read_file(trashed(*ana_) / c.name), c.what);
    }
    EXPECT_EQ(kiv::test::read_file(folder("B") / "report.pdf"), "old");
    EXPECT_EQ(count_of(bia_run_->output(),
                       "solte numa pasta ou na mesa para os arquivos irem direto para lá"),
              2u)
        << logs();
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, DropsOnFolderWindows, ::testing::Values(false, true),
                         [](const auto& manager) { return manager.param ? "mutter" : "none"; });

}  // namespace
