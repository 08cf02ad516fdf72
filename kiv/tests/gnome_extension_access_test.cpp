// The GNOME Shell extension as the input permission: the states read from the shell's answer,
// and installing it for the user from the running bundle.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "gnome/extension_access.hpp"
#include "support/support.hpp"
#include "update/gnome_extension.hpp"

namespace {

using kiv::gnome::Access;
using kiv::gnome::AccessState;
using kiv::test::ScopedEnv;
using kiv::test::TempDir;
using kiv::test::write_file;

GVariant* info(const char* text) {
    return g_variant_ref_sink(g_variant_new_parsed(text));
}

TEST(GnomeExtensionAccess, StatesFromTheShellsAnswer) {
    struct Case {
        const char* answer;  // nullptr: the shell does not answer
        bool installed;
        const char* version;
        AccessState expected;
    };
    const Case cases[] = {
        {nullptr, true, "0.4.1", {Access::NoShell, ""}},
        {"@a{sv} {}", false, "0.4.1", {Access::NotInstalled, ""}},
        {"@a{sv} {}", true, "0.4.1", {Access::NotLoaded, ""}},
        {"{'state': <1.0>, 'version-name': <'0.4.1'>}", true, "0.4.1", {Access::Active, ""}},
        {"{'state': <1.0>, 'version-name': <'0.4.0'>}",
         true,
         "0.4.1",
         {Access::OtherVersion, "0.4.0"}},
        {"{'state': <1.0>, 'version-name': <'0.4.0'>}", true, "", {Access::Active, ""}},
        {"{'state': <2.0>, 'version-name': <'0.4.1'>}", true, "0.4.1", {Access::SwitchedOff, ""}},
        {"{'state': <6.0>, 'version-name': <'0.4.1'>}", true, "0.4.1", {Access::SwitchedOff, ""}},
        {"{'state': <3.0>, 'error': <'SyntaxError'>}",
         true,
         "0.4.1",
         {Access::Failed, "SyntaxError"}},
    };
    for (const auto& c : cases) {
        GVariant* answer = c.answer ? info(c.answer) : nullptr;
        EXPECT_EQ(kiv::gnome::access_of_info(answer, c.installed, c.version), c.expected)
            << (c.answer ? c.answer : "no answer");
        if (answer)
            g_variant_unref(answer);
    }
}

TEST(GnomeExtensionAccess, EveryStateButActiveTellsTheUserWhatToDo) {
    for (auto access : {Access::NoShell, Access::NotInstalled, Access::NotLoaded,
                        Access::SwitchedOff, Access::Failed, Access::OtherVersion}) {
        auto line = kiv::gnome::access_line({access, "0.3.9"}, "0.4.1");
        EXPECT_TRUE(line.starts_with("teclado e mouse: ")) << line;
    }
    EXPECT_NE(kiv::gnome::access_line({Access::OtherVersion, "0.3.9"}, "0.4.1").find("0.3.9"),
              std::string::npos);
    auto other = kiv::gnome::access_line({Access::OtherCopy, "/opt/tessaloom"}, "0.4.1");
    EXPECT_NE(other.find("outra cópia do programa (/opt/tessaloom)"), std::string::npos) << other;
    EXPECT_NE(other.find("instale-a de novo a partir desta cópia"), std::string::npos) << other;
}

TEST(GnomeExtensionAccess, ProgramsJsonTellsWhichCopyIsServed) {
    struct Case {
        const char* programs;
        std::optional<std::filesystem::path> other;
    };
    const std::filesystem::path own = "/home/u/Baixados/tessaloom/bin/kiv";
    const Case cases[] = {
        {R"(["/opt/tessaloom/bin/kiv", "/home/u/Baixados/tessaloom/bin/kiv"])", std::nullopt},
        {R"(["/opt/tessaloom/bin/kiv", "/opt/tessaloom/bin/tessaloom"])", "/opt/tessaloom"},
        {R"([7, "/opt/t/bin/kiv"])", "/opt/t"},
        {"[]", ""},
        {"", ""},
        {R"({"kiv": "/home/u/Baixados/tessaloom/bin/kiv"})", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kiv::gnome::other_copy(c.programs, own), c.other) << c.programs;
}

// The running program inside a bundle of the test's making, the user's data folder and the
// shell's settings in memory.
class GnomeExtensionInstall : public ::testing::Test {
  protected:
    void SetUp() override {
        auto source = g_settings_schema_source_get_default();
        GSettingsSchema* schema =
            source ? g_settings_schema_source_lookup(source, "org.gnome.shell", TRUE) : nullptr;
        if (!schema)
            GTEST_SKIP() << "o esquema org.gnome.shell não está instalado (gnome-shell)";
        g_settings_schema_unref(schema);
        auto extension = bundle / "share" / "gnome-extension" / "kiv@tessaloom";
        std::filesystem::create_directories(extension);
        std::filesystem::create_directories(bundle / "bin");
        write_file(extension / "metadata.json", R"({"uuid": "kiv@tessaloom"})");
        write_file(extension / "extension.js", "function init() {}\n");
        write_file(bundle / "bundle.json", R"({"identificador":"tessaloom","versao":"0.4.1"})");
        write_file(bundle / "bin" / "kiv", "");
        write_file(bundle / "bin" / "tessaloom", "");
    }

    static std::vector<std::string> listed(const char* key) {
        GSettings* settings = g_settings_new("org.gnome.shell");
        gchar** list = g_settings_get_strv(settings, key);
        std::vector<std::string> names(list, list + g_strv_length(list));
        g_strfreev(list);
        g_object_unref(settings);
        return names;
    }
    static void set_listed(const char* key, std::vector<const char*> names) {
        GSettings* settings = g_settings_new("org.gnome.shell");
        names.push_back(nullptr);
        g_settings_set_strv(settings, key, names.data());
        g_object_unref(settings);
    }

    TempDir dir;
    std::filesystem::path bundle = dir / "tessaloom";
    ScopedEnv exe{"KIV_TEST_EXE", (dir / "tessaloom" / "bin" / "kiv").string()};
    ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
    ScopedEnv backend{"GSETTINGS_BACKEND", "memory"};
};

TEST_F(GnomeExtensionInstall, InstallsForTheUserServingTheBundlesOwnPrograms) {
    auto installed_folder = dir / "data" / "gnome-shell" / "extensions" / "kiv@tessaloom";
    std::filesystem::create_directories(installed_folder);
    write_file(installed_folder / "stale.js", "");
    EXPECT_FALSE(kiv::gnome::extension_installed());
    // Switched off in the Extensions application, which wins over enabled-extensions.
    set_listed("disabled-extensions", {"outra@x", "kiv@tessaloom"});

    for (int attempt = 0; attempt < 2; ++attempt) {
        auto installed = kiv::update::install_extension();
        ASSERT_TRUE(installed) << installed.error().chain();
        EXPECT_EQ(*installed, kiv::update::Installed::AtNextLogin);
    }
    EXPECT_NE(kiv::update::installed_line(kiv::update::Installed::AtNextLogin)
                  .find("saia da sessão e entre de novo"),
              std::string::npos);
    EXPECT_EQ(listed("disabled-extensions"), std::vector<std::string>{"outra@x"});
    EXPECT_TRUE(kiv::gnome::extension_installed());
    EXPECT_EQ(kiv::gnome::user_extension_folder(), installed_folder);
    EXPECT_EQ(kiv::test::read_file(installed_folder / "extension.js"), "function init() {}\n");
    EXPECT_FALSE(std::filesystem::exists(installed_folder / "stale.js"));
    auto real_bundle = std::filesystem::canonical(bundle);
    EXPECT_EQ(kiv::test::read_file(installed_folder / "programs.json"),
              fmt::format(R"(["{}", "{}"])"
                          "\n",
                          (real_bundle / "bin" / "kiv").string(),
                          (real_bundle / "bin" / "tessaloom").string()));
    EXPECT_EQ(std::ranges::count(listed("enabled-extensions"), "kiv@tessaloom"), 1);
}

TEST_F(GnomeExtensionInstall, ABundleMovedElsewhereIsListedWhenTheExtensionIsInstalled) {
    auto moved = dir / "opt" / "tessaloom";
    std::filesystem::create_directories(moved / "bin");
    write_file(moved / "bin" / "kiv", "");
    auto programs = kiv::gnome::user_extension_folder() / "programs.json";
    kiv::update::relist_programs(moved);
    EXPECT_FALSE(std::filesystem::exists(programs));

    ASSERT_TRUE(kiv::update::install_extension());
    kiv::update::relist_programs(moved);
    EXPECT_EQ(kiv::test::read_file(programs),
              fmt::format(R"(["{}"])"
                          "\n",
                          std::filesystem::canonical(moved / "bin" / "kiv").string()));
}

TEST_F(GnomeExtensionInstall, OutsideABundleNothingIsInstalled) {
    std::filesystem::remove(bundle / "bundle.json");
    EXPECT_FALSE(kiv::update::install_extension());
    EXPECT_FALSE(kiv::gnome::extension_installed());
}

}  // namespace
