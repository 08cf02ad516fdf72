// The real `tessaloom` under the test X session: first windows, one instance per folder, the
// daemon's failure, the tray icon and its menu over D-Bus, the panel opened by a click on the
// icon, the close notice and the main window's fit.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>

#include "settings.hpp"
#include "support/session.hpp"
#include "support/support.hpp"

namespace tessaloom::test {
namespace {

using kiv::test::TempDir;

class ShellSession : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_desktop_tools())
            GTEST_SKIP() << "Xvfb, dbus-daemon ou python3-dbusmock ausentes (scripts/deps)";
        session = std::make_unique<DesktopSession>();
    }

    std::string log_of(const std::filesystem::path& home) const {
        std::error_code error;
        return std::filesystem::exists(home / "tessaloom.log", error)
                   ? kiv::test::read_file(home / "tessaloom.log")
                   : std::string();
    }

    void welcome(const std::filesystem::path& home) const {
        kiv::settings::Settings settings;
        settings.welcomed = true;
        std::filesystem::create_directories(home);
        kiv::test::ScopedEnv kiv_home("KIV_HOME", home.string());
        ASSERT_TRUE(kiv::settings::Settings::save(settings));
    }

    std::unique_ptr<DesktopSession> session;
    TempDir dir;
};

TEST_F(ShellSession, FreshFolderWelcomesWithTrayAndHiddenPanel) {
    auto shell = session->start_shell(dir / "kiv");
    ASSERT_TRUE(shell->wait_for("interface: janela boas-vindas aberta", 30s)) << shell->output();
    EXPECT_TRUE(session->wait_window("boas-vindas", true));
    EXPECT_TRUE(session->wait_window("painel", false));
    EXPECT_GT(session->screenshot("boas-vindas", "boas-vindas"), 1);
    EXPECT_TRUE(session->wait_tray_items(1));
    auto log = log_of(dir / "kiv");
    EXPECT_EQ(count_lines(log, "Tessaloom 0.4.1 iniciando (linux)"), 1) << log;
    EXPECT_EQ(count_lines(log, "interface: janela boas-vindas aberta"), 1) << log;
    shell->signal(SIGTERM);
    EXPECT_EQ(shell->wait(), 0);
}

// The milliseconds in the line of `output` that starts with `start`, e.g. "… (1234 ms desde o
// início)", and the line's place in `output`.
std::optional<std::pair<double, std::size_t>> logged_ms(const std::string& output,
                                                        const std::string& start) {
    auto at = output.find(start);
    if (at == std::string::npos)
        return std::nullopt;
    return std::pair{std::stod(output.substr(at + start.size())), at};
}

// A window is mapped only once its page has painted: the shell logs the page's paint before the
// window's map, and at an earlier time; the live page replaces its picture after the map.
TEST_F(ShellSession, FirstWindowsMapOnlyOncePainted) {
    struct Case {
        std::string label;
        bool welcomed;
    };
    for (const auto& [label, welcomed] : {Case{"boas-vindas", false}, Case{"main", true}}) {
        SCOPED_TRACE(label);
        auto home = dir / label;
        if (welcomed)
            welcome(home);
        auto shell = session->start_shell(home);
        ASSERT_TRUE(shell->wait_for("interface: página da janela " + label + " na tela", 60s))
            << shell->output();
        auto output = shell->output();
        auto painted = logged_ms(output, "interface: página da janela " + label + " pintada (");
        auto mapped = logged_ms(output, "interface: janela " + label + " mapeada (");
        ASSERT_TRUE(painted && mapped) << output;
        EXPECT_LT(painted->second, mapped->second) << output;
        EXPECT_LE(painted->first, mapped->first) << output;
        // The picture shown at first gives way to the live page once the window is on screen.
        EXPECT_LT(mapped->second, output.find("interface: página da janela " + label + " na tela"))
            << output;
        EXPECT_GT(session->screenshot(label, label), 1);
        shell->signal(SIGTERM);
        EXPECT_EQ(shell->wait(), 0);
    }
}

TEST_F(ShellSession, SecondLaunchHandsOverWithoutADaemon) {
    auto first = session->start_shell(dir / "kiv");
    ASSERT_TRUE(first->wait_for("interface: janela boas-vindas aberta", 30s)) << first->output();
    auto second = session->start_shell(dir / "kiv");
    EXPECT_EQ(second->wait(15s), 0) << second->output();
    EXPECT_TRUE(session->wait_window("main", true)) << first->output();
    EXPECT_GT(session->screenshot("main", "main"), 1);
    EXPECT_EQ(count_lines(log_of(dir / "kiv"), "kiv rodando"), 1);
    EXPECT_TRUE(session->wait_tray_items(1));

    // Another folder is another instance, side by side.
    auto other = session->start_shell(dir / "outra");
    EXPECT_TRUE(other->wait_for("interface: janela boas-vindas aberta", 30s)) << other->output();
    EXPECT_EQ(count_lines(log_of(dir / "outra"), "kiv rodando"), 1);
    EXPECT_TRUE(session->wait_tray_items(2));
}

TEST_F(ShellSession, BackgroundStartOnceWelcomedOpensNothing) {
    welcome(dir / "kiv");
    auto shell = session->start_shell(dir / "kiv", {"--fundo"});
    ASSERT_TRUE(shell->wait_for("kiv rodando", 30s)) << shell->output();
    EXPECT_TRUE(session->wait_window("painel", false));
    std::this_thread::sleep_for(1500ms);
    for (auto label : {"main", "boas-vindas", "painel"}) {
        auto found = session->window(label);
        EXPECT_TRUE(!found || !found->mapped) << label;
    }
    EXPECT_TRUE(session->wait_tray_items(1));
}

TEST_F(ShellSession, AbrirNamesTheFirstWindow) {
    welcome(dir / "kiv");
    auto shell = session->start_shell(dir / "kiv", {"--fundo"}, {{"TESSALOOM_ABRIR", "parear"}});
    EXPECT_TRUE(session->wait_window("parear", true)) << shell->output();
    EXPECT_GT(session->screenshot("parear", "parear"), 1);
}

TEST_F(ShellSession, DaemonThatCannotStartEndsWithItsText) {
    kiv::test::write_file(dir / "arquivo", "not a folder");
    auto shell = session->start_shell(dir / "arquivo" / "kiv");
    EXPECT_EQ(shell->wait(30s), 1);
    EXPECT_TRUE(shell->wait_for("o Tessaloom não conseguiu iniciar: ", 5s)) << shell->output();
    EXPECT_TRUE(session->tray_items().empty());
}

TEST_F(ShellSession, WithoutADisplayItSaysSoAndStartsNothing) {
    auto shell = session->start_shell(dir / "kiv", {}, {{"DISPLAY", ""}});
    EXPECT_EQ(shell->wait(30s), 1);
    EXPECT_TRUE(shell->wait_for("o Tessaloom precisa de uma tela X11", 5s)) << shell->output();
    EXPECT_EQ(count_lines(log_of(dir / "kiv"), "kiv rodando"), 0);
}

TEST_F(ShellSession, TrayMenuInTheLanguageAndItsEntries) {
    auto english = session->start_shell(dir / "en", {}, {{"LANG", "en_US.UTF-8"}});
    ASSERT_TRUE(english->wait_for("janela boas-vindas aberta", 30s)) << english->output();
    ASSERT_EQ(
        session->menu_labels(),
        (std::vector<std::string>{"Open Tessaloom", "Arrange displays", "-", "Quit Tessaloom"}));
    english->signal(SIGTERM);
    EXPECT_EQ(english->wait(), 0);

    auto shell = session->start_shell(dir / "kiv", {}, {{"LANG", "pt_BR.UTF-8"}});
    ASSERT_TRUE(shell->wait_for("janela boas-vindas aberta", 30s)) << shell->output();
    EXPECT_EQ(session->menu_labels(),
              (std::vector<std::string>{"Abrir o Tessaloom", "Organizar as telas", "-",
                                        "Sair do Tessaloom"}));
    ASSERT_EQ(session->bus({"click", "Abrir o Tessaloom"}).exit_code, 0);
    EXPECT_TRUE(session->wait_window("main", true));
    EXPECT_TRUE(shell->wait_for("interface: janela main aberta"));
    ASSERT_EQ(session->bus({"click", "Organizar as telas"}).exit_code, 0);
    EXPECT_TRUE(shell->wait_for("interface: janela main aberta\n"));

    ASSERT_EQ(session->bus({"click", "Sair do Tessaloom"}).exit_code, 0);
    EXPECT_EQ(shell->wait(), 0);
    // Leaving by the menu is in the log, as every other way of stopping is.
    EXPECT_EQ(count_lines(log_of(dir / "kiv"), "interface: sair pela bandeja"), 1);
}

// A left click reaches the program as the item's activation at the click's point: the panel
// opens beside that point and the next click hides it. A middle click does nothing.
TEST_F(ShellSession, LeftClickTogglesThePanelAtTheClick) {
    welcome(dir / "kiv");
    auto shell = session->start_shell(dir / "kiv", {"--fundo"});
    ASSERT_TRUE(shell->wait_for("kiv rodando", 30s)) << shell->output();
    ASSERT_TRUE(session->wait_tray_items(1));
    ASSERT_TRUE(session->wait_window("painel", false));

    // In a top bar: centred under the click, 6 pixels below it.
    auto clicked = session->bus({"activate", "1500", "3"});
    ASSERT_EQ(clicked.exit_code, 0) << clicked.err;
    ASSERT_TRUE(session->wait_window("painel", true)) << shell->output();
    auto panel = session->window("painel");
    EXPECT_NEAR(panel->x + panel->width / 2.0, 1500.5, 1);
    EXPECT_EQ(panel->y, 3 + 1 + 6);
    EXPECT_GT(session->screenshot("painel", "painel"), 1);
    ASSERT_EQ(session->bus({"activate", "1500", "3"}).exit_code, 0);
    EXPECT_TRUE(session->wait_window("painel", false));

    // In a bottom bar: above the click. The middle click before it would hide it again if it
    // toggled the panel too; reading the menu afterwards makes sure both calls were handled.
    ASSERT_EQ(session->bus({"secondary", "700", "1075"}).exit_code, 0);
    ASSERT_EQ(session->bus({"activate", "700", "1075"}).exit_code, 0);
    ASSERT_FALSE(session->menu_labels().empty());
    ASSERT_TRUE(session->wait_window("painel", true));
    panel = session->window("painel");
    EXPECT_NEAR(panel->x + panel->width / 2.0, 700.5, 1);
    EXPECT_LE(panel->y + panel->height, 1075 - 6);
}

// What the item publishes is what the tray hosts draw: a symbolic icon by name in the icon theme
// folder beside the program and the icon as pixels, the title and tooltip, an active status, and
// a click that is not the menu.
TEST_F(ShellSession, TrayItemPublishesItsIconTitleAndStatus) {
    welcome(dir / "kiv");
    auto shell = session->start_shell(dir / "kiv", {"--fundo"});
    ASSERT_TRUE(shell->wait_for("kiv rodando", 30s)) << shell->output();
    ASSERT_TRUE(session->wait_tray_items(1));
    auto published = session->bus({"item"});
    ASSERT_EQ(published.exit_code, 0) << published.err;
    std::map<std::string, std::string> item;
    std::istringstream lines(published.out);
    for (std::string line; std::getline(lines, line);)
        item[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    EXPECT_EQ(item["Id"], "tessaloom");
    EXPECT_EQ(item["Title"], "Tessaloom");
    EXPECT_EQ(item["ToolTip"], "Tessaloom");
    EXPECT_EQ(item["Status"], "Active");
    EXPECT_EQ(item["Category"], "ApplicationStatus");
    EXPECT_EQ(item["ItemIsMenu"], "false");
    EXPECT_EQ(item["IconName"], "tessaloom-symbolic");
    // 64 × 64 pixels of 4 bytes.
    EXPECT_EQ(item["IconPixmap"], "64x64:16384") << published.out;
    const std::filesystem::path folder = item["IconThemePath"];
    EXPECT_EQ(folder,
              std::filesystem::path(TESSALOOM_BIN).parent_path().parent_path() / "share/icons");
    EXPECT_EQ(item["IconFile"],
              (folder / "hicolor/scalable/status/tessaloom-symbolic.svg").string())
        << published.out;
}

TEST_F(ShellSession, ClosingMainHidesItWithOneNotice) {
    welcome(dir / "kiv");
    auto shell = session->start_shell(dir / "kiv");
    ASSERT_TRUE(session->wait_window("main", true)) << shell->output();
    session->request_close("main");
    EXPECT_TRUE(session->wait_window("main", false));
    EXPECT_TRUE(std::filesystem::exists(dir / "kiv" / "aviso-bandeja-visto"));
    ASSERT_EQ(session->bus({"click", "Open Tessaloom"}).exit_code, 0);
    ASSERT_TRUE(session->wait_window("main", true));
    session->request_close("main");
    EXPECT_TRUE(session->wait_window("main", false));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(session->notifications(), 1);
}

TEST_F(ShellSession, MainFitsTheWorkArea) {
    welcome(dir / "a");
    welcome(dir / "b");
    session->set_workarea(0, 0, 1024, 640);
    auto small = session->start_shell(dir / "a");
    ASSERT_TRUE(session->wait_window("main", true)) << small->output();
    auto main = session->window("main");
    EXPECT_EQ(main->width, 984);
    EXPECT_EQ(main->height, 600);
    small->signal(SIGTERM);
    EXPECT_EQ(small->wait(), 0);
    for (int i = 0; i < 200 && session->window("main"); ++i)
        std::this_thread::sleep_for(50ms);

    session->set_workarea(0, 0, 900, 500);
    auto tiny = session->start_shell(dir / "b");
    ASSERT_TRUE(session->wait_window("main", true)) << tiny->output();
    main = session->window("main");
    EXPECT_EQ(main->width, 900);
    EXPECT_EQ(main->height, 520);
}

}  // namespace
}  // namespace tessaloom::test
