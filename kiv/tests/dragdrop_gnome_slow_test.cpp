// Where a drop lands in a GNOME session on Wayland, told by the program's shell extension inside a
// real headless gnome-shell, with GNOME Files as a Wayland client: over its window the folder it
// shows; over the shell's top bar, over no window, over a window with several tabs (whose shown
// tab the shell does not tell) and over a location that is no folder, the received-files folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include "dragdrop/dragdrop.hpp"
#include "support/file_manager.hpp"
#include "support/gnome_session.hpp"
#include "support/live_device.hpp"
#include "support/support.hpp"

namespace {

namespace fs = std::filesystem;
using kiv::test::eventually;
using kiv::test::TempDir;

TEST(DropTargetOnGnome, TheFolderShownByTheWindowUnderThePoint) {
    if (!kiv::test::have_gnome_shell() || !kiv::test::have_file_manager())
        GTEST_SKIP() << "gnome-shell ou GNOME Files não instalados";
    TempDir dir;
    for (const char* name : {"A", "D", "recebidos"})
        fs::create_directories(dir / name);
    kiv::test::ScopedEnv downloads("KIV_DOWNLOADS", (dir / "recebidos").string());
    kiv::test::GnomeSession session({"1920x1080"}, false,
                                    std::vector{kiv::test::installed_extension(
                                        dir, {fs::read_symlink("/proc/self/exe").string()})});
    kiv::test::InGnomeSession in_session(session);
    const std::pair<fs::path, bool> received{dir / "recebidos", false};
    const double x = 960, y = 600, top_bar = 10;
    auto uri = [&](const char* name) { return "file://" + (dir / name).string(); };

    EXPECT_EQ(kiv::dragdrop::target_at(x, y), received) << "no window";
    kiv::test::FileManager files(session.env());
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

}  // namespace
