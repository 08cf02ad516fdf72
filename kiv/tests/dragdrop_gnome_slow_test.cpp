// Where a drop lands in a GNOME session on Wayland, told by the program's shell extension inside a
// real headless gnome-shell (one for the program), with GNOME Files as a Wayland client: over its
// window the folder it shows; over the shell's top bar, over no window, over a window with several
// tabs (whose shown tab the shell does not tell) and over a location that is no folder, the
// received-files folder. End to end, files that a `kiv run` daemon on an X server drags across to
// one in that session land in the folder of the window under the pointer under a free name, or
// over the top bar in the received-files folder, and the originals go to the sender's Trash.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "dragdrop/dragdrop.hpp"
#include "gnome/bus.hpp"
#include "support/file_drags.hpp"
#include "support/file_manager.hpp"
#include "support/gnome_session.hpp"
#include "support/live_device.hpp"
#include "support/support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kiv::test::eventually;
using kiv::test::TempDir;

const kiv::gnome::Target KIV{"org.gnome.Shell", "/org/tessaloom/Kiv", "org.tessaloom.Kiv1"};

class DropsOnGnome : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!kiv::test::have_gnome_shell() || !kiv::test::have_file_manager())
            return;
        dir_ = new TempDir;
        // Served: the daemons' executable, and this test for its own questions to the shell.
        auto extension =
            kiv::test::installed_extension(*dir_, {fs::canonical(kiv::test::kiv_bin()).string(),
                                                   fs::read_symlink("/proc/self/exe").string()});
        session_ = new kiv::test::GnomeSession({"1920x1080"}, false, std::vector{extension});
    }
    static void TearDownTestSuite() {
        delete session_;
        delete dir_;
        session_ = nullptr;
        dir_ = nullptr;
    }

    void SetUp() override {
        if (!session_)
            GTEST_SKIP() << "gnome-shell ou GNOME Files não instalados";
    }

    static inline TempDir* dir_ = nullptr;
    static inline kiv::test::GnomeSession* session_ = nullptr;
};

TEST_F(DropsOnGnome, TheFolderShownByTheWindowUnderThePoint) {
    TempDir dir;
    for (const char* name : {"A", "D", "recebidos"})
        fs::create_directories(dir / name);
    kiv::test::ScopedEnv downloads("KIV_DOWNLOADS", (dir / "recebidos").string());
    kiv::test::InGnomeSession in_session(*session_);
    const std::pair<fs::path, bool> received{dir / "recebidos", false};
    const double x = 960, y = 600, top_bar = 10;
    auto uri = [&](const char* name) { return "file://" + (dir / name).string(); };

    EXPECT_EQ(kiv::dragdrop::target_at(x, y), received) << "no window";
    kiv::test::FileManager files(session_->env());
    auto window = files.open(uri("A"));
    EXPECT_TRUE(eventually([&] {
        return kiv::dragdrop::target_at(x, y) == std::pair{dir / "A", true};
    })) << "the window's folder";
    EXPECT_EQ(kiv::dragdrop::target_at(x, top_bar), received) << "the top bar";
    auto shows = [&](const std::vector<std::string>& tabs) {
        return eventually([&] { return files.windows()[window] == tabs; });
    };
    files.go_to(window, "other-locations:///");
    ASSERT_TRUE(shows({"other-locations:///"}));
    EXPECT_EQ(kiv::dragdrop::target_at(x, y), received) << "a location that is no folder";
    files.go_to(window, uri("A"));
    ASSERT_TRUE(shows({uri("A")}));
    files.open_tab(window, uri("D"));
    ASSERT_TRUE(shows({uri("A"), uri("D")}));
    EXPECT_EQ(kiv::dragdrop::target_at(x, y), received) << "a window with tabs";
}

// Ana on an X server drags files to Bia in the GNOME session, where GNOME Files shows folder A
// maximized, A already holding the name dropped.
TEST_F(DropsOnGnome, FilesDraggedFromAnotherComputerLandInTheFolderUnderThePointer) {
    if (!kiv::test::have_xvfb())
        GTEST_SKIP() << "Xvfb não instalado";
    kiv::test::NetHosts hosts(2);
    KIV_REQUIRE_NET_HOSTS(hosts);
    // The test's own processes are on no Wayland session unless given one.
    kiv::test::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
    kiv::test::ScopedEnv no_session("XDG_SESSION_TYPE", std::nullopt);
    std::optional<kiv::gnome::Bus> bus;
    {
        kiv::test::InGnomeSession in(*session_);
        bus.emplace();
        ASSERT_TRUE(bus->call(KIV, "Hello", nullptr));  // connected while the session is ours
    }

    kiv::test::X11Device ana("Ana", "maquina-ana", kiv::test::X11PairTest::SCREEN);
    kiv::test::Device bia("Bia", "maquina-bia", {});
    ana.device.pair_with(bia, {kiv::settings::Edge::Right, 0.5, std::nullopt, std::nullopt, 1000});
    bia.pair_with(ana.device, {kiv::settings::Edge::Left, 0.5, std::nullopt, std::nullopt, 1000});
    kiv::test::keep_files_at_home(ana.device);
    ana.device.extra_env["KIV_DEBUG"] = "1";
    bia.extra_env = session_->env();
    bia.extra_env["KIV_TEST_INPUT"] = "";
    bia.extra_env["DISPLAY"] = "";
    const auto received = bia.home / "recebidos";
    bia.extra_env["KIV_DOWNLOADS"] = received.string();
    const auto folder = bia.home / "pastas" / "A";
    fs::create_directories(folder);
    kiv::test::write_file(folder / "report.pdf", "old");

    kiv::test::FileManager files(session_->env());
    const auto window = files.open("file://" + folder.string());
    constexpr int x = 960, y = 600;  // over the maximized window
    ASSERT_TRUE(eventually([&] {
        auto under = bus->call(KIV, "WindowAt", g_variant_new("(ii)", x, y));
        const char* path = "";
        const char* name = "";
        if (under)
            g_variant_get(under->get(), "(&s&s)", &path, &name);
        return window == path;
    })) << "GNOME Files never showed its window";

    kiv::test::SimulatedUser user(ana.server);
    kiv::test::Child ana_run(hosts.in(1, {kiv::test::kiv_bin(), "run"}), ana.device.env());
    kiv::test::Child bia_run(hosts.in(2, {kiv::test::kiv_bin(), "run"}), bia.env());
    ASSERT_TRUE(ana_run.wait_for("conectado a Bia\n", 30s)) << ana_run.output();
    ASSERT_TRUE(bia_run.wait_for("conectado a Ana\n", 30s)) << bia_run.output();
    ASSERT_TRUE(eventually([&] { return ana.device.status().capturing; })) << ana_run.output();
    auto logs = [&] { return ana_run.output() + bia_run.output(); };
    const kiv::test::DragRoute route{ana, user, ana_run, bia_run, [&] {
                                         auto at = bus->call(KIV, "Pointer", nullptr);
                                         double px = -1, py = -1;
                                         if (at)
                                             g_variant_get(at->get(), "(dd)", &px, &py);
                                         return std::pair{int(std::floor(px)), int(std::floor(py))};
                                     }};

    struct Case {
        const char* what;
        const char* name;
        int x, y;
        fs::path into;
        const char* placed_as;
    };
    const std::vector<Case> cases{
        {"the folder window, where the name is taken", "report.pdf", x, y, folder,
         "report (1).pdf"},
        {"the top bar, no window", "barra.txt", 400, 10, received, "barra.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto original = ana.device.home / "docs" / c.name;
        kiv::test::write_file(original, c.what);
        ASSERT_TRUE(kiv::test::drag_and_drop(route, original, c.x, c.y, c.into)) << logs();
        EXPECT_EQ(kiv::test::read_file(c.into / c.placed_as), c.what);
        EXPECT_EQ(kiv::test::read_file(kiv::test::trash_of(ana.device) / c.name), c.what);
    }
    EXPECT_EQ(kiv::test::read_file(folder / "report.pdf"), "old");
    EXPECT_EQ(
        kiv::test::count_of(bia_run.output(),
                            "solte numa pasta ou na mesa para os arquivos irem direto para lá"),
        1u)
        << logs();
}

}  // namespace
