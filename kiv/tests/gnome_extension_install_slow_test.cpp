// Installing the GNOME Shell extension from a bundle as a user does (`kiv gnome-extension
// install`) inside a real headless gnome-shell: it undoes a switch-off made in GNOME's Extensions
// application, says "active now" when the running shell takes it at once, and a copy of the
// program elsewhere is told the extension serves the other copy until it installs it again.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/gnome_session.hpp"
#include "support/live_device.hpp"
#include "support/support.hpp"
#include "support/update_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using kiv::test::Env;
using kiv::test::eventually;
using kiv::test::Finished;

constexpr const char* ACTIVE = "está ativa";
constexpr const char* ACTIVE_NOW = "instalada e ativa agora";
constexpr const char* LOG_OUT_AND_IN = "saia da sessão e entre de novo";

class GnomeExtensionInstall : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!kiv::test::have_gnome_shell())
            return;
        // The shell and the program look for the user's extensions in the session's home only.
        no_data_home_ = new kiv::test::ScopedEnv("XDG_DATA_HOME", std::nullopt);
        dir_ = new kiv::test::TempDir();
        for (const auto& bundle : {first(), copy()}) {
            kiv::test::UpdateWorld::make_bundle(bundle, kiv::test::kiv_bin(), KIV_VERSION,
                                                KIV_BUNDLE_ID);
            std::filesystem::create_directories(bundle / "share" / "gnome-extension");
            std::filesystem::copy(KIV_GNOME_EXTENSION,
                                  bundle / "share" / "gnome-extension" / "kiv@tessaloom");
        }
        session_ =
            new kiv::test::GnomeSession({"1280x800"}, false, std::vector<std::filesystem::path>{});
    }
    static void TearDownTestSuite() {
        delete session_;
        delete dir_;
        delete no_data_home_;
        session_ = nullptr;
        dir_ = nullptr;
        no_data_home_ = nullptr;
    }
    void SetUp() override {
        if (!kiv::test::have_gnome_shell())
            GTEST_SKIP() << "gnome-shell, pipewire ou wireplumber não instalados";
        ASSERT_TRUE(session_) << "a sessão do GNOME não começou";
    }

    // The bundle the extension is first installed from, and a copy of the program elsewhere.
    static std::filesystem::path first() { return *dir_ / "opt" / "tessaloom"; }
    static std::filesystem::path copy() { return *dir_ / "Baixados" / "tessaloom"; }

    // The session's environment, with the settings where the session's settings service keeps
    // them.
    static Env env() {
        Env env = session_->env();
        env["XDG_CONFIG_HOME"] = env["HOME"] + "/.config";
        env["KIV_HOME"] = (*dir_ / "config").string();
        return env;
    }

    static Finished run_kiv(const std::filesystem::path& bundle, std::vector<std::string> args) {
        args.insert(args.begin(), (bundle / "bin" / "kiv").string());
        return kiv::test::run(args, env());
    }

    // Whether `kiv gnome-extension` of `bundle` comes to say `text` (the shell changes state a
    // moment after its settings).
    static bool status_becomes(const std::filesystem::path& bundle, const std::string& text) {
        std::string said;
        bool became = eventually(
            [&] {
                said = run_kiv(bundle, {"gnome-extension"}).out;
                return said.find(text) != std::string::npos;
            },
            15s);
        if (!became)
            ADD_FAILURE() << "kiv gnome-extension: " << said;
        return became;
    }

    static std::string gsettings_get(const char* key) {
        return kiv::test::run({"gsettings", "get", "org.gnome.shell", key}, env()).out;
    }

    // The extension switched off as GNOME's Extensions application does it.
    static bool switch_off() {
        auto off = kiv::test::run(
            {"gdbus", "call", "--session", "-d", "org.gnome.Shell", "-o", "/org/gnome/Shell", "-m",
             "org.gnome.Shell.Extensions.DisableExtension", "kiv@tessaloom"},
            env());
        return off.exit_code == 0;
    }

    // The extension installed from the first bundle and loaded by the shell.
    static void active_from_first() {
        auto installed = run_kiv(first(), {"gnome-extension", "install"});
        ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
        if (installed.out.find(LOG_OUT_AND_IN) != std::string::npos) {
            session_->stop_compositor();
            session_->start_compositor();
        }
        ASSERT_TRUE(status_becomes(first(), ACTIVE));
    }

    static inline kiv::test::ScopedEnv* no_data_home_ = nullptr;
    static inline kiv::test::TempDir* dir_ = nullptr;
    static inline kiv::test::GnomeSession* session_ = nullptr;
};

TEST_F(GnomeExtensionInstall, InstallUndoesASwitchOffAtOnceWhenTheShellHadLoadedIt) {
    // Switched off before it was ever installed: GNOME's list of switched-off extensions wins
    // over the list of enabled ones at the next login.
    auto off = kiv::test::run(
        {"gsettings", "set", "org.gnome.shell", "disabled-extensions", "['kiv@tessaloom']"}, env());
    ASSERT_EQ(off.exit_code, 0) << off.err;
    auto installed = run_kiv(first(), {"gnome-extension", "install"});
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    EXPECT_NE(installed.out.find(LOG_OUT_AND_IN), std::string::npos) << installed.out;
    EXPECT_EQ(gsettings_get("disabled-extensions").find("kiv@tessaloom"), std::string::npos);
    session_->stop_compositor();
    session_->start_compositor();
    ASSERT_TRUE(status_becomes(first(), ACTIVE));

    // Installed and loaded, then switched off during the session: back at once, and said so.
    ASSERT_TRUE(switch_off());
    ASSERT_TRUE(status_becomes(first(), "desligada"));
    auto again = run_kiv(first(), {"gnome-extension", "install"});
    ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_NE(again.out.find(ACTIVE_NOW), std::string::npos) << again.out;
    auto status = run_kiv(first(), {"gnome-extension"});
    EXPECT_EQ(status.exit_code, 0) << status.out;
    EXPECT_NE(status.out.find(ACTIVE), std::string::npos) << status.out;
}

TEST_F(GnomeExtensionInstall, ACopyElsewhereIsToldWhichCopyIsServedUntilItInstallsAgain) {
    active_from_first();
    auto served = std::filesystem::canonical(first()).string();
    auto refused = run_kiv(copy(), {"gnome-extension"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.out.find(fmt::format("atende outra cópia do programa ({})", served)),
              std::string::npos)
        << refused.out;
    EXPECT_NE(refused.out.find("instale-a de novo a partir desta cópia"), std::string::npos)
        << refused.out;

    auto installed = run_kiv(copy(), {"gnome-extension", "install"});
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    EXPECT_NE(installed.out.find(ACTIVE_NOW), std::string::npos) << installed.out;
    EXPECT_EQ(run_kiv(copy(), {"gnome-extension"}).exit_code, 0);
    auto first_now = run_kiv(first(), {"gnome-extension"});
    EXPECT_NE(first_now.out.find(std::filesystem::canonical(copy()).string()), std::string::npos)
        << first_now.out;
}

}  // namespace
