// The pages in the real `tessaloom` under the test X session, inspected from inside WebKitGTK by
// an injected probe (tests/data/sonda-paginas.js): the panel and the main window drawn in each
// language with no bare translation key and no page error, the panel fitted to its content, a
// screenshot of each, and a language chosen through the main window reaching the open panel at
// its next refresh.
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdio>

#include "settings.hpp"
#include "shell/windows.hpp"
#include "support/session.hpp"
#include "support/support.hpp"

namespace tessaloom::test {
namespace {

using kiv::test::TempDir;

const std::string PROBE = KIV_SOURCE_DIR "/desktop/tests/data/sonda-paginas.js";

struct Language {
    const char* locale;
    const char* tag;            // the page's lang
    const char* panel_heading;  // the panel's title with no peer
    const char* main_nav;       // one of the main window's sections
};

const Language LANGUAGES[] = {
    {"pt_BR.UTF-8", "pt-BR", "Procurando seus dispositivos", "Arquivos"},
    {"en_US.UTF-8", "en", "Looking for your devices", "Files"},
    {"es_ES.UTF-8", "es", "Buscando tus dispositivos", "Archivos"},
};

class ShellPages : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_desktop_tools())
            GTEST_SKIP() << "Xvfb, dbus-daemon ou python3-dbusmock ausentes (scripts/deps)";
        session = std::make_unique<DesktopSession>();
    }

    // A welcomed folder: the shell opens its main window at start.
    std::filesystem::path welcomed(const std::string& name) const {
        auto home = dir / name;
        kiv::settings::Settings settings;
        settings.welcomed = true;
        std::filesystem::create_directories(home);
        kiv::test::ScopedEnv kiv_home("KIV_HOME", home.string());
        EXPECT_TRUE(kiv::settings::Settings::save(settings));
        return home;
    }

    std::unique_ptr<kiv::test::Child> start(const std::filesystem::path& home,
                                            const Language& language) const {
        return session->start_shell(home, {},
                                    {{"LANG", language.locale}, {"TESSALOOM_TEST_SCRIPT", PROBE}});
    }

    // Both pages have drawn in `language`, and the panel is shown.
    void expect_drawn_in(const kiv::test::Child& shell, const Language& language) const {
        const std::string tag = language.tag;
        EXPECT_TRUE(shell.wait_for(std::string("títulos: ") + language.panel_heading, 60s))
            << tag << "\n"
            << shell.output();
        EXPECT_TRUE(shell.wait_for(std::string("| ") + language.main_nav + " |", 60s)) << tag;
        ASSERT_TRUE(session->wait_window("main", true)) << tag;
        // Before the panel opens over it.
        EXPECT_GT(session->screenshot("main", "paginas-main-" + tag), 1) << tag;
        ASSERT_EQ(session->bus({"activate", "0", "0"}).exit_code, 0);
        ASSERT_TRUE(session->wait_window("painel", true)) << tag;
        EXPECT_GT(session->screenshot("painel", "paginas-painel-" + tag), 1) << tag;
        // With no peer the panel's content is not as high as its first size says: fitted, the
        // window takes the content's height instead.
        bool fitted = false;
        for (int i = 0; i < 100 && !fitted; ++i, std::this_thread::sleep_for(50ms))
            fitted = session->window("painel")->height != int(PANEL_SIZE.height);
        EXPECT_TRUE(fitted) << tag << " " << session->window("painel")->height;
        auto log = shell.output();
        EXPECT_GE(count_lines(log, "língua: " + tag), 2) << log;
        EXPECT_EQ(count_lines(log, "teste da página"), count_lines(log, "passou")) << log;
        EXPECT_EQ(count_lines(log, "erro na interface"), 0) << log;
    }

    std::unique_ptr<DesktopSession> session;
    TempDir dir;
};

TEST_F(ShellPages, PanelAndMainDrawInEachLanguage) {
    for (const auto& language : LANGUAGES) {
        auto shell = start(welcomed(language.tag), language);
        expect_drawn_in(*shell, language);
        shell->signal(SIGTERM);
        EXPECT_EQ(shell->wait(), 0) << language.tag;
        for (int i = 0; i < 200 && session->window("main"); ++i)
            std::this_thread::sleep_for(50ms);
    }
}

TEST_F(ShellPages, LanguageChosenInMainReachesTheOpenPanel) {
    auto home = welcomed("kiv");
    auto shell = start(home, LANGUAGES[2]);
    expect_drawn_in(*shell, LANGUAGES[2]);

    kiv::settings::Settings chosen;
    chosen.welcomed = true;
    chosen.language = "en";
    auto applied =
        kiv::test::run({kiv::test::kiv_bin(), "invoke", "aplicar",
                        fmt::format(R"({{"ajustes":{}}})", kiv::settings::settings_json(chosen)),
                        "--window", "main"},
                       session->env(home));
    EXPECT_EQ(applied.out, "{\"ok\":true,\"value\":null}\n") << applied.err;
    EXPECT_TRUE(shell->wait_for(std::string("títulos: ") + LANGUAGES[1].panel_heading, 20s))
        << shell->output();
    // The window paints the new texts a moment after the page has them.
    std::this_thread::sleep_for(1s);
    EXPECT_GT(session->screenshot("painel", "paginas-painel-es-para-en"), 1);
}

// One row of pixels of a PNG, "#RRGGBB" each, read with ImageMagick.
std::vector<std::array<int, 3>> pixel_row(const std::filesystem::path& png, int x, int y,
                                          int width) {
    auto text =
        kiv::test::run({"/usr/bin/convert", png.string(), "-crop",
                        fmt::format("{}x1+{}+{}", width, x, y), "+repage", "-depth", "8", "txt:-"})
            .out;
    std::vector<std::array<int, 3>> row;
    for (std::size_t at = text.find('#'); at != std::string::npos; at = text.find('#', at + 1)) {
        unsigned int rgb = 0;
        if (std::sscanf(text.c_str() + at + 1, "%6x", &rgb) == 1)
            row.push_back({int(rgb >> 16), int((rgb >> 8) & 0xff), int(rgb & 0xff)});
    }
    return row;
}

// The drop-down boxes as the web view draws them: the dark glass of the fields with white text,
// never the toolkit's opaque light box.
TEST_F(ShellPages, DropDownBoxesKeepTheFieldLook) {
    auto home = welcomed("seletores");
    auto shell = start(home, LANGUAGES[1]);
    ASSERT_TRUE(shell->wait_for("seção: telas", 60s)) << shell->output();
    // The window first shows a picture of the page, drawn a little differently from the live
    // page that replaces it: compare shots of the live page only.
    ASSERT_TRUE(shell->wait_for("interface: página da janela main na tela", 60s))
        << shell->output();
    const auto shots = std::filesystem::path(TESSALOOM_SHOTS);
    for (const std::string section : {"geral", "ajuda"}) {
        ASSERT_GT(session->screenshot("main", "seletor-antes"), 1);
        auto opened = kiv::test::run({kiv::test::kiv_bin(), "invoke", "abrir",
                                      fmt::format(R"({{"janela":"main","secao":"{}"}})", section)},
                                     session->env(home));
        ASSERT_TRUE(opened.out.starts_with(R"({"ok":true)")) << opened.out << opened.err;
        std::string mark = "seletor " + std::string(section == "geral" ? "language" : "help-kind");
        ASSERT_TRUE(shell->wait_for(mark + ": ", 60s)) << shell->output();
        auto log = shell->output();
        auto line = log.substr(log.rfind(mark + ": ") + mark.size() + 2);
        int x = 0, y = 0, width = 0, height = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%d,%d,%d,%d", &x, &y, &width, &height), 4) << line;
        // The row across the middle of the box, from just inside its border. On a loaded machine
        // the window shows the section before for a while after the page has drawn the new one.
        auto row_in = [&](const std::string& shot) {
            return pixel_row(shots / (shot + ".png"), x + 2, y + height / 2, width - 4);
        };
        auto before = row_in("seletor-antes");
        std::vector<std::array<int, 3>> row;
        for (int i = 0; i < 240 && (row.empty() || row == before); ++i) {
            if (i > 0)
                std::this_thread::sleep_for(250ms);
            ASSERT_GT(session->screenshot("main", "seletor-" + section), 1);
            row = row_in("seletor-" + section);
        }
        ASSERT_EQ(int(row.size()), width - 4) << section;
        auto brightness = [](const std::array<int, 3>& p) { return std::max({p[0], p[1], p[2]}); };
        int ground = brightness(row[2]);  // inside the border, before the text
        int brightest = 0;
        for (const auto& pixel : row)
            brightest = std::max(brightest, brightness(pixel));
        EXPECT_LT(ground, 110) << section << ": the box is light";
        EXPECT_GT(brightest, 200) << section << ": no white text";
    }
    shell->signal(SIGTERM);
    EXPECT_EQ(shell->wait(), 0);
}

// A section asked for while the main window's page is still loading is shown once it has
// loaded, and the request, made before the shell's loop has settled, never disturbs its start.
TEST_F(ShellPages, SectionAskedWhileMainIsLoadingIsShown) {
    for (auto delay : {0ms, 300ms, 600ms}) {
        auto home = welcomed("cedo-" + std::to_string(delay.count()));
        auto shell = start(home, LANGUAGES[1]);
        std::this_thread::sleep_for(delay);
        // Until the control socket is up and the shell has its context.
        std::string answer;
        for (int i = 0; i < 600 && !answer.starts_with(R"({"ok":true)"); ++i) {
            if (i > 0)
                std::this_thread::sleep_for(50ms);
            answer = kiv::test::run({kiv::test::kiv_bin(), "invoke", "abrir",
                                     R"({"janela":"main","secao":"ajuda"})"},
                                    session->env(home))
                         .out;
        }
        EXPECT_TRUE(answer.starts_with(R"({"ok":true)")) << delay.count() << " " << answer;
        EXPECT_TRUE(shell->wait_for("seção: ajuda", 60s)) << delay.count() << "\n"
                                                          << shell->output();
        shell->signal(SIGTERM);
        EXPECT_EQ(shell->wait(), 0) << delay.count() << "\n" << shell->output();
        for (int i = 0; i < 200 && session->window("main"); ++i)
            std::this_thread::sleep_for(50ms);
    }
}

}  // namespace
}  // namespace tessaloom::test
