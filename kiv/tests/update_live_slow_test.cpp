// A live update through the headless front end: bundle N installed in the per-user place runs
// `kiv run`; `kiv update check`, `download` and `install` bring the really newer program of the
// test build in, which the old process starts before it ends. A refused check or download says
// why on the terminal and in the log; a download longer than a command's answer time is waited
// for with its progress shown.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <thread>

#include <fmt/format.h>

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
    // `kiv run` of the installed bundle N, once it answers.
    std::unique_ptr<Child> start_daemon() {
        UpdateWorld::make_bundle(bundle, kiv::test::kiv_bin(), KIV_VERSION, KIV_BUNDLE_ID);
        auto daemon = std::make_unique<Child>(
            std::vector<std::string>{(bundle / "bin/kiv").string(), "run"}, env);
        EXPECT_TRUE(answers(20s)) << daemon->output();
        return daemon;
    }
    // A release of `version` (a small program stands for ours) whose archive is announced under
    // `route`; the archive.
    fs::path release(const std::string& version, const std::string& route = "atualizacoes") {
        auto folder = world.root() / ("lancamento-" + version);
        UpdateWorld::make_bundle(folder, "/bin/true", version, KIV_BUNDLE_ID);
        return world.publish(folder, route);
    }
    std::string log() const { return kiv::test::read_file(world.config() / "tessaloom.log"); }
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

std::string last_line(std::string text) {
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text.substr(text.rfind('\n') + 1);
}

// Each case makes the daemon refuse a check or a download; the command prints the error with
// all its causes (the client's own reason may follow) as its last line, and the daemon logs it
// once.
TEST_F(LiveUpdate, ARefusedCheckOrDownloadSaysWhyOnTheTerminalAndInTheLogOnce) {
    auto daemon = start_daemon();
    const auto files = world.base_url() + "/atualizacoes/";
    // Each serves a release of the version given and returns why it must be refused.
    struct Case {
        std::string name;
        std::string action;
        std::function<std::string(const std::string& version)> serve;
    } cases[] = {
        {"wrong sha256", "download",
         [&](const std::string& version) {
             auto archive = release(version);
             auto manifest =
                 UpdateWorld::manifest_for(archive, files + archive.filename().string(), version);
             auto at = manifest.find("\"sha256\":\"") + 10;
             manifest[at] = manifest[at] == 'a' ? 'b' : 'a';
             world.serve_signed(manifest);
             return "baixando " + archive.filename().string() + ": sha256 não confere";
         }},
        {"one byte longer", "download",
         [&](const std::string& version) {
             auto archive = release(version, "longer/atualizacoes");
             return "baixando " + archive.filename().string() + ": arquivo maior que o anunciado";
         }},
        {"endless", "download",
         [&](const std::string& version) {
             auto archive = release(version, "endless/atualizacoes");
             return "baixando " + archive.filename().string() + ": arquivo maior que o anunciado";
         }},
        {"one byte shorter", "download",
         [&](const std::string& version) {
             auto archive = release(version, "shorter/atualizacoes");
             auto size = fs::file_size(archive);
             return fmt::format("baixando {}: arquivo incompleto ({} de {} bytes)",
                                archive.filename().string(), size - 1, size);
         }},
        {"http address", "download",
         [&](const std::string& version) {
             auto archive = release(version);
             auto url = "http" + files.substr(5) + archive.filename().string();
             world.serve_signed(UpdateWorld::manifest_for(archive, url, version));
             return fmt::format("baixando {}: sem resposta: endereço recusado (só https): {}",
                                archive.filename().string(), url);
         }},
        {"manifest too long", "check",
         [&](const std::string&) {
             world.serve_manifest(std::string((1 << 20) + 1, ' '));
             return std::string("manifesto não lido: mais de 1048576 bytes");
         }},
    };
    int patch = 0;
    for (const auto& c : cases) {
        // Each case offers a newer version: a failure count of its own, and no rollback.
        const auto version = fmt::format("9.0.{}", ++patch);
        const auto why = c.serve(version);
        auto refused = kiv({"update", c.action});
        EXPECT_EQ(refused.exit_code, 1) << c.name;
        EXPECT_TRUE(last_line(refused.err).starts_with(why)) << c.name << ": " << refused.err;
        const auto logged = c.action == "check" ? "atualização: a verificação falhou: " + why
                                                : "atualização " + version + " não baixada: " + why;
        EXPECT_TRUE(kiv::test::eventually([&] { return log().find(logged) != std::string::npos; }))
            << c.name << ": " << log();
        EXPECT_EQ(kiv::test::count_of(log(), logged), 1u) << c.name;
    }
    // A daemon without an update address says so.
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait(20s), 0) << daemon->output();
    env["KIV_UPDATE_URL"] = "";
    daemon = start_daemon();
    const std::string why = "sem resposta do site: nenhum endereço de atualização configurado";
    auto refused = kiv({"update", "check"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, why + "\n");
    EXPECT_TRUE(kiv::test::eventually([&] {
        return log().find("atualização: a verificação falhou: " + why) != std::string::npos;
    })) << log();
}

// The archive arrives over 12 s, longer than a command waits for an answer.
TEST_F(LiveUpdate, ALongDownloadIsWaitedForWithProgressAndCtrlCLeavesItRunning) {
    auto daemon = start_daemon();
    auto archive = release("9.1.0", "slow/12/atualizacoes");
    auto downloaded = kiv({"update", "download"});
    EXPECT_EQ(downloaded.exit_code, 0) << downloaded.err;
    EXPECT_NE(downloaded.out.find(R"({"estado":"pronta","versao":"9.1.0")"), std::string::npos)
        << downloaded.out;
    const auto total = std::to_string(fs::file_size(archive));
    EXPECT_NE(downloaded.err.find("baixando 9.1.0: "), std::string::npos) << downloaded.err;
    EXPECT_NE(downloaded.err.find(" de " + total + " bytes\n"), std::string::npos)
        << downloaded.err;

    // Ctrl+C ends the command, not the download, and says so.
    release("9.2.0", "slow/12/atualizacoes");
    Child client({kiv::test::kiv_bin(), "update", "download"}, env);
    ASSERT_TRUE(client.wait_for("baixando 9.2.0: ")) << client.output();
    client.signal(SIGINT);
    EXPECT_EQ(client.wait(), 128 + SIGINT);
    EXPECT_NE(client.output().find("o kiv continua com `kiv update download` em segundo plano"),
              std::string::npos)
        << client.output();
    EXPECT_TRUE(kiv::test::eventually(
        [&] {
            return kiv({"update"}).out.find(R"({"estado":"pronta","versao":"9.2.0")") !=
                   std::string::npos;
        },
        60s))
        << kiv({"update"}).out;
}

}  // namespace
