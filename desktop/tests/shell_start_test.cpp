// What the command line, the environment and the settings decide at start, without a display.
#include <gtest/gtest.h>

#include "settings.hpp"
#include "shell/entry.hpp"
#include "shell/texts.hpp"
#include "support/support.hpp"

namespace tessaloom {
namespace {

using Args = std::vector<std::string>;

TEST(ShellStart, OnlyFourArgumentsLedByMesaMakeTheDeskChild) {
    // Three or five arguments are an ordinary start.
    EXPECT_FALSE(run_child_role(Args{"--mesa", "id", "1.2.3.4:5"}));
    EXPECT_FALSE(run_child_role(Args{"--mesa", "id", "1.2.3.4:5", "0", "x"}));
    EXPECT_FALSE(run_child_role(Args{"id", "--mesa", "1.2.3.4:5", "0"}));
    // Exactly four: the child, with its usage check first.
    EXPECT_EQ(run_child_role(Args{"--mesa", "id", "1.2.3.4:99999", "0"}), 2);
    EXPECT_EQ(run_child_role(Args{"--mesa", "id", "1.2.3.4:5", "x"}), 2);
}

TEST(ShellStart, BackgroundFlagIsExactlyFundoAnywhere) {
    EXPECT_FALSE(background_flag(Args{"--fundox"}));
    EXPECT_FALSE(background_flag(Args{"--FUNDO"}));
    EXPECT_FALSE(background_flag(Args{"-fundo", "fundo"}));
    EXPECT_TRUE(background_flag(Args{"--esperar", "12", "--fundo"}));
    EXPECT_TRUE(background_flag(Args{"--fundo"}));
    // Bytes that are not UTF-8 are compared as bytes.
    EXPECT_FALSE(background_flag(Args{"--fundo\xff"}));
}

TEST(ShellStart, StartLineNamesLinux) {
    EXPECT_EQ(start_line(), "Tessaloom 0.4.1 iniciando (linux)");
}

TEST(ShellStart, FirstWindowFollowsAbrirThenFundoAndWelcomed) {
    struct Case {
        std::optional<std::string> abrir;
        bool background, welcomed;
        std::optional<std::string> shown;
    };
    const Case cases[] = {
        {std::nullopt, false, false, "boas-vindas"},
        {std::nullopt, false, true, "main"},
        {std::nullopt, true, false, "boas-vindas"},
        {std::nullopt, true, true, std::nullopt},
        {"parear", true, true, "parear"},
        {"parear", false, false, "parear"},
        {"qualquer coisa", false, true, "qualquer coisa"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(first_window(c.abrir, c.background, c.welcomed), c.shown)
            << c.abrir.value_or("-") << c.background << c.welcomed;
}

TEST(ShellStart, ApplicationIdIsPerFolderAndValid) {
    auto a = application_id("/tmp/a");
    EXPECT_EQ(a, application_id("/tmp/a/"));
    EXPECT_EQ(a, application_id("/tmp/b/../a"));
    EXPECT_NE(a, application_id("/tmp/b"));
    // Dot-separated elements of letters, digits and "_", none starting with a digit.
    for (std::size_t start = 0; start < a.size();) {
        auto end = std::min(a.find('.', start), a.size());
        ASSERT_GT(end, start);
        EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(a[start]))) << a;
        for (auto i = start; i < end; ++i)
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(a[i])) || a[i] == '_') << a;
        start = end + 1;
    }
    EXPECT_LE(a.size(), 255u);
}

TEST(ShellTexts, LanguageOfTags) {
    for (auto tag : {"pt-BR", "PT", "pt", "pt_BR.UTF-8"})
        EXPECT_EQ(language_of(tag), Language::Portuguese) << tag;
    for (auto tag : {"es-419", "es", "ES_es"})
        EXPECT_EQ(language_of(tag), Language::Spanish) << tag;
    for (auto tag : {"fr", "en-GB", "", "p", "C", "C.UTF-8"})
        EXPECT_EQ(language_of(tag), Language::English) << tag;
}

TEST(ShellTexts, SettingsLanguageWinsElseTheLocale) {
    kiv::test::TempDir home;
    kiv::test::ScopedEnv kiv_home("KIV_HOME", home.path().string());
    kiv::test::ScopedEnv language("LANGUAGE", "es_ES:en");
    kiv::test::ScopedEnv all("LC_ALL", std::nullopt);
    kiv::test::ScopedEnv lang("LANG", "pt_BR.UTF-8");
    // No settings file: the locale, LANGUAGE's first entry first.
    EXPECT_EQ(ui_language(), Language::Spanish);
    {
        kiv::test::ScopedEnv no_language("LANGUAGE", std::nullopt);
        EXPECT_EQ(ui_language(), Language::Portuguese);
    }
    // An unreadable settings file counts as none.
    kiv::test::write_file(home / "settings.json", "{not json");
    EXPECT_EQ(ui_language(), Language::Spanish);
    // "" is English whatever the locale says; a set language wins.
    kiv::settings::Settings settings;
    settings.language = "";
    ASSERT_TRUE(kiv::settings::Settings::save(settings));
    EXPECT_EQ(ui_language(), Language::English);
    settings.language = "pt-BR";
    ASSERT_TRUE(kiv::settings::Settings::save(settings));
    EXPECT_EQ(ui_text("tray_quit"), "Sair do Tessaloom");
}

TEST(ShellTexts, PlaceholdersAndUnknownKeys) {
    EXPECT_EQ(text_in(Language::Portuguese, "arrived_from", "Sala <b>"), "Chegou de Sala <b>");
    EXPECT_EQ(text_in(Language::Spanish, "tray_quit"), "Salir de Tessaloom");
    EXPECT_EQ(text_in(Language::English, "tray_arrange"), "Arrange displays");
    EXPECT_EQ(text_in(Language::English, "tray_other {d}", "x"), "tray_other x");
    EXPECT_EQ(text_in(Language::English, "still_on_mac"),
              "It stays on in the system tray. To quit, click the icon and choose Quit "
              "Tessaloom.");
}

}  // namespace
}  // namespace tessaloom
