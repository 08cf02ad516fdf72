// Revealing paths and opening links on a session bus, with a file manager and without, and a
// stand-in URI launcher that records its arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "gtk/system.hpp"
#include "shell/helpers.hpp"
#include "support/session.hpp"
#include "support/support.hpp"

namespace tessaloom::test {
namespace {

using Lines = std::vector<std::string>;

class ShellLaunch : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (!have_desktop_tools())
            GTEST_SKIP() << "dbus-daemon ou python3-dbusmock ausentes (scripts/deps)";
        session = std::make_unique<DesktopSession>(1920, 1080, GetParam());
        bus.emplace("DBUS_SESSION_BUS_ADDRESS", session->bus_address());
        // The stand-in launcher appends each argument vector as one line.
        kiv::test::write_file(dir / "xdg-open", "#!/bin/sh\necho \"$#|$*\" >> \"$0.log\"\n");
        std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
        path.emplace("PATH", dir.path().string() + ":/usr/bin:/bin");
    }

    // The launcher's lines once `lines` have come, sorted (the launches race each other).
    std::vector<std::string> launched(std::size_t lines) const {
        for (int i = 0; i < 100; ++i) {
            std::error_code error;
            if (std::filesystem::exists(dir / "xdg-open.log", error)) {
                std::vector<std::string> found;
                std::istringstream text(kiv::test::read_file(dir / "xdg-open.log"));
                for (std::string line; std::getline(text, line);)
                    found.push_back(line);
                if (found.size() >= lines) {
                    std::sort(found.begin(), found.end());
                    return found;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }

    kiv::test::TempDir dir;
    std::unique_ptr<DesktopSession> session;
    std::optional<kiv::test::ScopedEnv> bus, path;
};

TEST_P(ShellLaunch, FilesAreShownNeverOpened) {
    bool file_manager = GetParam();
    kiv::test::write_file(dir / "a b.sh", "#!/bin/sh\n");
    auto folder = file_uri(dir.path());
    gtk::reveal_path(dir / "a b.sh");
    gtk::reveal_path(dir.path());
    gtk::open_url("https://exemplo.test/x y");
    gtk::open_url("file:///etc/passwd");
    if (file_manager) {
        EXPECT_NE(session->services_output().find("ShowItems " + folder + "/a%20b.sh"),
                  std::string::npos);
        EXPECT_EQ(launched(2), (Lines{"1|" + folder, "1|https://exemplo.test/x y"}));
    } else {
        EXPECT_EQ(launched(3), (Lines{"1|" + folder, "1|" + folder, "1|https://exemplo.test/x y"}));
    }
}

INSTANTIATE_TEST_SUITE_P(FileManager, ShellLaunch, ::testing::Bool());

}  // namespace
}  // namespace tessaloom::test
