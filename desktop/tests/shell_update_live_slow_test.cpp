// The update notices of a real `tessaloom` under the test X session against the local HTTPS
// update server: the "available" notice once per version, across a restart too, and the quiet
// automatic install of an idle user's shell, which starts the really newer program of the test
// build and ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <fmt/format.h>

#include "support/live_device.hpp"
#include "support/session.hpp"
#include "support/support.hpp"
#include "support/update_fixture.hpp"
#include "update/prefs.hpp"

namespace tessaloom::test {
namespace {

using kiv::test::Child;
using kiv::test::eventually;
using kiv::test::UpdateWorld;
namespace fs = std::filesystem;

std::vector<std::string> command_line(pid_t pid) {
    std::vector<std::string> args;
    std::string text = kiv::test::read_file(fmt::format("/proc/{}/cmdline", pid));
    for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\0', start);
        args.push_back(text.substr(start, end - start));
    }
    return args;
}

// The process started with "--esperar <waited>"; 0 when there is none.
pid_t started_after(pid_t waited) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        pid_t pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0)
            continue;
        auto args = command_line(pid);
        auto flag = std::find(args.begin(), args.end(), "--esperar");
        if (flag != args.end() && flag + 1 != args.end() && *(flag + 1) == std::to_string(waited))
            return pid;
    }
    return 0;
}

class ShellUpdateLive : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_desktop_tools())
            GTEST_SKIP() << "Xvfb, dbus-daemon ou python3-dbusmock ausentes (scripts/deps)";
        session = std::make_unique<DesktopSession>();
        ASSERT_TRUE(make_welcomed_home(world.config()));
    }

    UpdateWorld world;
    std::unique_ptr<DesktopSession> session;

    kiv::test::Env env(const kiv::test::Env& extra = {}) const {
        auto made = session->env(world.config());
        for (const auto& part : {world.env(), extra})
            for (const auto& [name, value] : part)
                made[name] = value;
        return made;
    }
    kiv::test::Finished kiv(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{kiv::test::kiv_bin()};
        argv.insert(argv.end(), args.begin(), args.end());
        return kiv::test::run(argv, env());
    }
    // Publishes a release of version `versao`; only its manifest is read, so a small program
    // stands in for the large one.
    void publish(const std::string& versao) {
        auto bundle = world.root() / ("versao-" + versao);
        UpdateWorld::make_bundle(bundle, "/bin/true", versao, KIV_BUNDLE_ID);
        world.publish(bundle);
    }
    // Asks the shell's page command for a check until `done` holds: the first requests may come
    // before the shell's update thread listens.
    template <class Done>
    bool check_until(Done done) const {
        return eventually(
            [&] {
                (void)kiv({"invoke", "atualizacao_procurar", "{}"});
                return eventually(done, 500ms);
            },
            30s);
    }
    int notices_of(const std::string& versao) const {
        return count_lines(session->notification_log(),
                           fmt::format("Version {} is available", versao));
    }
};

TEST_F(ShellUpdateLive, AvailableNoticeOnceEvenAfterARestart) {
    publish(KIV_NEXT_VERSION);
    {
        auto entered = world.enter();
        ASSERT_TRUE(kiv::update::set_auto_update(false));
    }
    {
        Child shell({TESSALOOM_BIN, "--fundo"}, env());
        EXPECT_TRUE(check_until([&] { return notices_of(KIV_NEXT_VERSION) > 0; }))
            << session->notification_log() << shell.output();
        EXPECT_NE(session->notification_log().find("New Tessaloom version"), std::string::npos);
        shell.signal(SIGTERM);
        EXPECT_EQ(shell.wait(), 0) << shell.output();
    }

    Child shell({TESSALOOM_BIN, "--fundo"}, env());
    EXPECT_TRUE(check_until([&] {
        return kiv({"update"}).out.find(KIV_NEXT_VERSION) != std::string::npos;
    })) << shell.output();
    // The thread takes one wake-up at a time: the newer release's notice comes after the
    // restarted shell's check of the one already told.
    publish("99.0.0");
    EXPECT_TRUE(check_until([&] { return notices_of("99.0.0") > 0; }))
        << session->notification_log() << shell.output();
    EXPECT_EQ(notices_of(KIV_NEXT_VERSION), 1) << session->notification_log();
    EXPECT_EQ(notices_of("99.0.0"), 1) << session->notification_log();
}

TEST_F(ShellUpdateLive, IdleUserGetsTheUpdateInstalledAndTheNewProgramStarted) {
    const auto bundle = world.opt() / "tessaloom";
    UpdateWorld::make_bundle(bundle, TESSALOOM_BIN, KIV_VERSION, KIV_BUNDLE_ID, "tessaloom");
    const auto next = world.root() / "proxima";
    UpdateWorld::make_bundle(next, TESSALOOM_NEXT_BIN, KIV_NEXT_VERSION, KIV_BUNDLE_ID,
                             "tessaloom");
    world.publish(next);

    // Automatic updates are on unless the user turned them off.
    const auto program = (bundle / "bin" / "tessaloom").string();
    Child old({program, "--fundo"},
              env({{"KIV_TEST_IDLE_SECONDS", "601"}, {"KIV_TEST_FIRST_CHECK_SECONDS", "1"}}));
    EXPECT_EQ(old.wait(180s), 0) << old.output();
    const pid_t fresh = started_after(old.pid());
    ASSERT_NE(fresh, 0) << old.output();
    EXPECT_THAT(command_line(fresh),
                testing::ElementsAre(program, "--esperar", std::to_string(old.pid()), "--fundo"));
    // The new program tells of the update it completed.
    EXPECT_TRUE(eventually(
        [&] { return count_lines(session->notification_log(), "Tessaloom updated") == 1; }, 30s))
        << session->notification_log();
    EXPECT_NE(kiv::test::read_file(bundle / "bundle.json").find(KIV_NEXT_VERSION),
              std::string::npos);
    ::kill(fresh, SIGTERM);
    EXPECT_TRUE(eventually([&] { return started_after(old.pid()) != fresh; }, 15s));
}

}  // namespace
}  // namespace tessaloom::test
