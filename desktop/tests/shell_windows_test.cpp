// The windows by label, the tray menu and the panel's placement, over the headless host.
#include <gtest/gtest.h>

#include "shell/headless_host.hpp"
#include "shell/shared.hpp"
#include "shell/tray.hpp"
#include "shell/windows.hpp"
#include "support/support.hpp"

namespace tessaloom {
namespace {

using Calls = std::vector<std::string>;

class ShellWindows : public ::testing::Test {
  protected:
    kiv::test::TempDir home;
    kiv::test::ScopedEnv kiv_home{"KIV_HOME", home.path().string()};
    kiv::test::ScopedEnv language{"LANGUAGE", "en"};
    HeadlessHost host;
    // The windows never reach the daemon here.
    Context context{std::make_shared<Shared>(kiv::daemon::Daemon(nullptr)), host};
};

TEST_F(ShellWindows, TableOfLabels) {
    auto main = window_options("main", std::nullopt);
    EXPECT_EQ(main.address, "index.html#main");
    EXPECT_EQ(main.size, (Size{1160, 720}));
    EXPECT_EQ(main.minimum, (Size{900, 520}));
    EXPECT_TRUE(main.resizable && main.decorated && main.on_taskbar && main.centered);

    auto panel = window_options("painel", std::nullopt);
    EXPECT_EQ(panel.size, (Size{356, 560}));
    EXPECT_FALSE(panel.decorated || panel.resizable || panel.on_taskbar || panel.centered);
    EXPECT_TRUE(panel.always_on_top && panel.shadow);

    EXPECT_EQ(window_options("parear", std::nullopt).size, (Size{660, 430}));
    EXPECT_EQ(window_options("boas-vindas", std::nullopt).size, (Size{660, 470}));
    auto other = window_options("Main", std::nullopt);  // labels compare exactly
    EXPECT_EQ(other.size, (Size{1160, 720}));
    EXPECT_FALSE(other.resizable || other.minimum);
    EXPECT_TRUE(other.decorated);
}

TEST_F(ShellWindows, AddressCarriesSectionAndEncodesAnyLabel) {
    EXPECT_EQ(page_address("main", "ajuda"), "index.html?secao=ajuda#main");
    EXPECT_EQ(page_address("a b#c?d/../é", std::nullopt), "index.html#a%20b%23c%3Fd%2F..%2F%C3%A9");
    EXPECT_EQ(page_address("main", "x&y=z#"), "index.html?secao=x%26y%3Dz%23#main");
}

TEST_F(ShellWindows, MainFitsTheWorkArea) {
    EXPECT_EQ(fit_main(Size{1024, 640}), (Size{984, 600}));
    EXPECT_EQ(fit_main(Size{900, 500}), (Size{900, 520}));
    EXPECT_EQ(fit_main(Size{1280, 800}), (Size{1160, 720}));
    EXPECT_EQ(fit_main(std::nullopt), (Size{1160, 720}));
    EXPECT_EQ(fit_main(Size{std::nan(""), 600}), (Size{1160, 560}));

    // Physical work area at scale 2: 2048×1280 is 1024×640 logical.
    host.screens = {{{0, 0, 2048, 1330}, {0, 0, 2048, 1280}, 2.0, true}};
    show_window(context, "main");
    EXPECT_EQ(host.window("main")->inner, (Size{984, 600}));
    auto calls = host.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "center main"), calls.end());
}

TEST_F(ShellWindows, ShowCreatesWithSectionThenTellsAnExistingWindow) {
    ASSERT_TRUE(create_window(context, "painel"));
    host.show("painel");
    host.clear_calls();
    show_window(context, "main", "ajuda");
    EXPECT_EQ(host.calls(), (Calls{"create main index.html?secao=ajuda#main", "show main",
                                   "unminimize main", "focus main", "hide painel"}));
    host.clear_calls();
    show_window(context, "main", "telas");
    EXPECT_EQ(host.calls(), (Calls{"emit main secao \"telas\"", "emit main abriu null", "show main",
                                   "unminimize main", "focus main", "hide painel"}));
    // The panel itself is not hidden by its own showing.
    host.clear_calls();
    show_window(context, "painel");
    EXPECT_EQ(host.calls(), (Calls{"emit painel abriu null", "show painel", "unminimize painel",
                                   "focus painel"}));
}

TEST_F(ShellWindows, CreationFailureShowsNothing) {
    host.fail_windows = true;
    show_window(context, "parear");
    EXPECT_EQ(host.calls(), (Calls{"create parear index.html#parear"}));
}

TEST_F(ShellWindows, ClosingMainHidesAndNoticesOnce) {
    show_window(context, "main");
    host.send_window_event("main", WindowEvent::CloseRequested);
    EXPECT_TRUE(host.has_window("main"));
    EXPECT_FALSE(*host.is_visible("main"));
    ASSERT_EQ(host.notifications().size(), 1u);
    EXPECT_EQ(host.notifications()[0].title, "Tessaloom is still on");
    EXPECT_EQ(kiv::test::read_file(home / TRAY_NOTICE_MARKER), "1");
    show_window(context, "main");
    host.send_window_event("main", WindowEvent::CloseRequested);
    EXPECT_EQ(host.notifications().size(), 1u);
    // Other windows only hide.
    show_window(context, "parear");
    host.send_window_event("parear", WindowEvent::CloseRequested);
    EXPECT_FALSE(*host.is_visible("parear"));
    EXPECT_EQ(host.notifications().size(), 1u);
}

TEST_F(ShellWindows, PanelHidesWhenItLosesFocus) {
    show_window(context, "painel");
    show_window(context, "main");
    show_window(context, "painel");
    host.send_window_event("main", WindowEvent::FocusLost);
    EXPECT_TRUE(*host.is_visible("main"));
    host.send_window_event("painel", WindowEvent::FocusGained);
    EXPECT_TRUE(*host.is_visible("painel"));
    host.send_window_event("painel", WindowEvent::FocusLost);
    EXPECT_FALSE(*host.is_visible("painel"));
}

TEST(ShellPanel, Placement) {
    Area work{0, 48, 2880, 1752};
    Size panel{712, 1120};
    EXPECT_EQ(place_panel({2400, 0, 44, 48}, panel, work, 2), (Point{2066, 60}));
    // Kept inside the right margin.
    EXPECT_EQ(place_panel({2800, 0, 44, 48}, panel, work, 2), (Point{2156, 60}));
    // An icon in the lower half (a bottom panel): above it; halves round away from zero.
    EXPECT_EQ(place_panel({1000, 1040, 1, 1}, {356, 560}, {0, 0, 1920, 1040}, 1),
              (Point{823, 474}));
    // A work area narrower and shorter than the panel: its left and top edges.
    EXPECT_EQ(place_panel({100, 10, 1, 1}, {356, 560}, {50, 20, 300, 400}, 1), (Point{50, 20}));
    // Values beyond 32 bits saturate, NaN gives 0.
    EXPECT_EQ(place_panel({1e12, std::nan(""), 1, 1}, {1, 1}, {0, 0, 1e13, 1e13}, 1).x,
              std::numeric_limits<std::int32_t>::max());
}

TEST_F(ShellWindows, PanelTogglesAtTheClick) {
    host.screens = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0, true},
                    {{1920, 0, 1280, 1024}, {1920, 30, 1280, 994}, 1.0, false}};
    on_tray_click(context, {3000, 2});
    auto panel = host.window("painel");
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->visible);
    // On the monitor under the click, below the top bar of its work area.
    EXPECT_EQ(panel->position, (Point{2823, 36}));
    on_tray_click(context, {3000, 2});
    EXPECT_FALSE(*host.is_visible("painel"));
    on_tray_click(context, {10, 1075});
    EXPECT_EQ(host.window("painel")->position, (Point{6, 509}));
}

TEST_F(ShellWindows, TrayMenuInTheLanguageAndItsEntries) {
    auto menu = build_tray_menu();
    EXPECT_EQ(menu, (TrayMenu{{"abrir", "Open Tessaloom"},
                              {"telas", "Arrange displays"},
                              {"", ""},
                              {"sair", "Quit Tessaloom"}}));
    {
        kiv::test::ScopedEnv spanish("LANGUAGE", "es");
        EXPECT_EQ(build_tray_menu()[3].text, "Salir de Tessaloom");
    }
    on_tray_menu(context, "telas");
    EXPECT_EQ(host.calls().front(), "create main index.html?secao=telas#main");
    host.clear_calls();
    on_tray_menu(context, "abrir");
    on_tray_menu(context, "outro");
    EXPECT_EQ(host.calls().front(), "emit main abriu null");
    EXPECT_FALSE(host.exit_code());
}

}  // namespace
}  // namespace tessaloom
