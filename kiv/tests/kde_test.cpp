// The KDE pieces that need no compositor: the authorisation entry KWin matches against a client's
// executable, and positions brought onto the outputs before they are injected.
#include <gtest/gtest.h>

#include <cmath>

#include "input/kde/platform.hpp"
#include "kde/grant.hpp"
#include "support/support.hpp"

namespace {

TEST(KdeGrant, TextAndRefusedPaths) {
    EXPECT_EQ(kiv::kde::grant_text("/opt/tessaloom/bin/kiv"),
              "[Desktop Entry]\nType=Application\nName=Tessaloom\nExec=/opt/tessaloom/bin/kiv\n"
              "NoDisplay=true\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input,"
              "zkde_screencast_unstable_v1\n");
    kiv::test::TempDir dir;
    kiv::test::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
    for (const char* path : {"relative/kiv", "/opt/my apps/kiv", "/opt/100%/kiv", "/opt/a\"b/kiv"})
        EXPECT_FALSE(kiv::kde::grant(path)) << path;
    EXPECT_EQ(kiv::kde::grant_path("/opt/kiv").parent_path(), dir.path() / "applications");
}

// Each line says which program it is about: the application and `kiv` are authorised apart.
TEST(KdeGrant, AccessLinesNameTheirProgram) {
    using kiv::kde::Access;
    struct Case {
        Access access;
        const char* program;
        const char* says;
    };
    const Case cases[] = {
        {Access::Offered, "/opt/t/bin/kiv", "KDE: o KWin deixa kiv (/opt/t/bin/kiv) controlar"},
        {Access::Granted, "/opt/t/bin/tessaloom",
         "KDE: tessaloom (/opt/t/bin/tessaloom) está "
         "autorizado a controlar teclado e mouse"},
        {Access::Waiting, "/opt/t/bin/kiv", "ainda não lhe oferece"},
        {Access::NotGranted, "/opt/t/bin/kiv",
         "kiv (/opt/t/bin/kiv) não está autorizado a controlar teclado e mouse; `kiv kde-access "
         "install` o autoriza"},
        {Access::NotGranted, "/opt/t/bin/tessaloom", "o aplicativo se autoriza quando é aberto"},
        {Access::NoCompositor, "/opt/t/bin/kiv", "KDE: nenhum compositor KDE responde"},
    };
    for (const auto& c : cases) {
        auto line = kiv::kde::access_line(c.access, c.program);
        EXPECT_NE(line.find(c.says), std::string::npos) << line;
        EXPECT_EQ(line.find("este programa"), std::string::npos) << line;
    }
}

// The application is found beside `kiv` (the bundle) and by its entries; `kiv`'s own entry and
// others' are not the application's.
TEST(KdeGrant, TheApplicationsProgramsAreBesideKivAndThoseGranted) {
    kiv::test::TempDir dir;
    kiv::test::ScopedEnv data("XDG_DATA_HOME", (dir.path() / "data").string());
    auto bin = dir.path() / "bundle" / "bin";
    std::filesystem::create_directories(bin);
    kiv::test::write_file(bin / "tessaloom", "");
    const std::filesystem::path elsewhere = "/opt/outro/bin/tessaloom";
    for (const std::filesystem::path& program :
         {elsewhere, bin / "kiv", std::filesystem::path("/opt/outro/bin/kiv")})
        ASSERT_TRUE(kiv::kde::grant(program));
    EXPECT_EQ(kiv::kde::application_programs(bin / "kiv"),
              (std::vector<std::filesystem::path>{bin / "tessaloom", elsewhere}));
    EXPECT_EQ(kiv::kde::entry_state(bin / "tessaloom"), kiv::kde::Access::NotGranted);
    EXPECT_EQ(kiv::kde::entry_state(elsewhere), kiv::kde::Access::Granted);
}

TEST(KdeClamp, NearestPointOfTheOutputs) {
    // Two outputs of different sizes, the second lower: there is a gap under the first.
    std::vector<kiv::kde::Output> outputs{{"A", "", {0, 0, 1000, 500}, 1, nullptr},
                                          {"B", "", {1000, 200, 800, 800}, 1, nullptr}};
    struct Case {
        double x, y, cx, cy;
    };
    const Case cases[] = {
        {10.5, 20.25, 10.5, 20.25},  {-5, -5, 0, 0},          {100, 900, 100, 499},
        {990, 900, 1000, 900},       {5000, -100, 1799, 200}, {-1e300, 300, 0, 300},
        {std::nan(""), 300, 0, 300},
    };
    for (const auto& c : cases) {
        auto [x, y] = kiv::input::kde::clamped_to_outputs(outputs, c.x, c.y);
        EXPECT_EQ(std::pair(x, y), std::pair(c.cx, c.cy)) << c.x << "," << c.y;
    }
    auto [x, y] = kiv::input::kde::clamped_to_outputs({}, 7, 8);
    EXPECT_EQ(std::pair(x, y), std::pair(7.0, 8.0));
}

}  // namespace
