// A live update through the headless front end: bundle N installed in the per-user place runs
// `kiv run`; `kiv update check`, `download` and `install` bring the really newer program of the
// test build in, which the old process starts before it ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "support/live_device.hpp"
#include "support/support.hpp"
#include "support/update_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using kiv::test::Child;
using kiv::test::UpdateWorld;
namespace fs = std::filesystem;

// The process whose executable is `program`, other than `except`.
pid_t process_running(const fs::path& program, pid_t except) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::error_code error;
        auto exe = fs::read_symlink(entry.path() / "exe", error);
        if (error || exe != program)
            continue;
        pid_t pid = std::atoi(entry.path().filename().c_str());
        if (pid != except)
            return pid;
    }
    return 0;
}

class LiveUpdate : public ::testing::Test {
  protected:
    UpdateWorld world;
    fs::path bundle = world.opt() / "tessaloom";
    kiv::test::Env env = [this] {
        auto made = world.env();
        made["KIV_MDNS_INTERFACES"] = "lo";
        return made;
    }();

    kiv::test::Finished kiv(const std::vector<std::string>& args) {
        std::vector<std::string> argv{kiv::test::kiv_bin()};
        argv.insert(argv.end(), args.begin(), args.end());
        return kiv::test::run(argv, env);
    }
    bool answers(std::chrono::milliseconds within) {
        auto deadline = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < deadline) {
            if (kiv({"update"}).exit_code == 0)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
};

TEST_F(LiveUpdate, CheckDownloadInstallAndTheNewProgramAnswers) {
    UpdateWorld::make_bundle(bundle, kiv::test::kiv_bin(), KIV_VERSION, KIV_BUNDLE_ID);
    auto next = world.root() / "proxima";
    UpdateWorld::make_bundle(next, KIV_NEXT_BIN, KIV_NEXT_VERSION, KIV_BUNDLE_ID);
    world.publish(next);

    Child old_daemon({(bundle / "bin/kiv").string(), "run"}, env);
    ASSERT_TRUE(answers(20s)) << old_daemon.output();
    auto checked = kiv({"update", "check"});
    EXPECT_EQ(checked.out, std::string(R"({"estado":"disponivel","versao":")") + KIV_NEXT_VERSION +
                               R"(","notas":{"pt":"Novidades"}})" + "\n")
        << checked.err;

    Child events({kiv::test::kiv_bin(), "events"}, env);
    const std::string changed = R"({"kind":"changed"})";
    ASSERT_TRUE(
        kiv::test::streaming([&](const std::vector<std::string>& args) { return kiv(args); },
                             world.root() / "ajustes.json", events));
    const auto before = kiv::test::count_of(events.output(), changed);
    auto downloaded = kiv({"update", "download"});
    EXPECT_NE(downloaded.out.find(R"("estado":"pronta")"), std::string::npos) << downloaded.err;
    EXPECT_TRUE(kiv::test::eventually(
        [&] { return kiv::test::count_of(events.output(), changed) > before; }, 5s))
        << events.output();

    auto installed = kiv({"update", "install"});
    EXPECT_EQ(installed.exit_code, 0) << installed.err;
    EXPECT_EQ(old_daemon.wait(20s), 0) << old_daemon.output();
    ASSERT_TRUE(answers(30s));
    const pid_t fresh = process_running(bundle / "bin/kiv", old_daemon.pid());
    ASSERT_NE(fresh, 0);
    auto log = kiv::test::read_file(world.config() / "tessaloom.log");
    EXPECT_NE(log.find(std::string("atualizado para ") + KIV_NEXT_VERSION), std::string::npos)
        << log;
    auto args = kiv::test::read_file("/proc/" + std::to_string(fresh) + "/cmdline");
    EXPECT_NE(args.find("--esperar"), std::string::npos);
    EXPECT_NE(kiv::test::read_file(bundle / "bundle.json").find(KIV_NEXT_VERSION),
              std::string::npos);
    EXPECT_FALSE(fs::exists(world.config() / "atualizacao"));
    EXPECT_FALSE(fs::exists(world.config() / "atualizacao-instalada"));
    for (const auto& entry : fs::directory_iterator(world.opt()))
        EXPECT_EQ(entry.path().filename(), "tessaloom");
    ::kill(fresh, SIGTERM);
}

}  // namespace
