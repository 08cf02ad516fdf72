// The super host's supervision with real child processes (a shell script in place of the desk
// child): a stopped child sees the end of its input at once even while a sibling runs, since no
// child holds another's pipe; a child that ignores it is killed after the grace time; and the
// status stays answerable while a child is being stopped.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "settings.hpp"
#include "superhost/superhost.hpp"
#include "support/dial_from_host.hpp"
#include "support/netns.hpp"
#include "support/support.hpp"

namespace kiv::superhost {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class RealChildren : public ::testing::Test {
  protected:
    RealChildren() {
        const auto script = dir / "desk";
        std::ofstream(script) << "#!/bin/sh\n"
                                 "ls /proc/self/fd > '"
                              << dir.path().string()
                              << "/fds.'$2\n"
                                 "echo $$ > '"
                              << dir.path().string()
                              << "/pid.'$2\n"
                                 "[ \"$2\" = stubborn ] && exec sleep 60\n"
                                 "cat > /dev/null\n"
                                 "exit 1\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        program = script.string();
    }

    // Waits until the child for `id` has started and listed its descriptors.
    std::set<std::string> descriptors(const std::string& id) {
        const auto file = dir / ("fds." + id);
        for (auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(20ms)) {
            std::ifstream in(file);
            std::set<std::string> open;
            for (std::string line; std::getline(in, line);)
                open.insert(line);
            if (open.contains("3"))
                return open;
        }
        ADD_FAILURE() << "the child for " << id << " did not start";
        return {};
    }

    std::chrono::milliseconds timed(const std::function<void()>& action) {
        const auto start = Clock::now();
        action();
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }

    test::TempDir dir;
    std::string program;
    const Address address = *parse_address("127.0.0.1:9");
};

TEST_F(RealChildren, AStoppedChildSeesTheEndOfItsInputAtOnce) {
    Supervisor supervisor(real_system(program), Timing{.pacing = 0ms, .thread = false});
    supervisor.set_enabled(true);
    supervisor.source_ready("a", "A", address, 1);
    supervisor.source_ready("b", "B", address, 1);
    const std::set<std::string> standard = {"0", "1", "2", "3"};  // ls's own directory is 3
    EXPECT_EQ(descriptors("a"), standard);
    EXPECT_EQ(descriptors("b"), standard);  // b holds nothing of a's pipe
    // Far below the 6 s grace a child that missed the end would be given, whatever the load.
    EXPECT_LT(timed([&] { supervisor.source_gone("a"); }), 1500ms);
    EXPECT_LT(timed([&] { supervisor.set_enabled(false); }), 1500ms);
}

TEST_F(RealChildren, AChildIgnoringTheEndIsKilledWhileTheStatusStaysAnswerable) {
    Supervisor supervisor(real_system(program),
                          Timing{.stop_grace = 1500ms, .stop_poll = 50ms, .thread = false});
    supervisor.set_enabled(true);
    supervisor.source_ready("stubborn", "S", address, 1);
    descriptors("stubborn");
    EXPECT_EQ(supervisor.open_desks().size(), 1u);
    auto stopping = std::async(std::launch::async,
                               [&] { return timed([&] { supervisor.source_gone("stubborn"); }); });
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(timed([&] { EXPECT_TRUE(supervisor.open_desks().empty()); }), 100ms);
    const auto stop_took = stopping.get();
    EXPECT_GE(stop_took, 1500ms);
    EXPECT_LT(stop_took, 4000ms);
    // Reaped, not left a zombie: the process id no longer names a process.
    const auto pid = std::stoi(test::read_file(dir / "pid.stubborn"));
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(RealChildren, TheSupervisorThreadOpensTheRest) {
    Supervisor supervisor(real_system(program), Timing{.pass = 20ms, .pacing = 100ms});
    supervisor.set_enabled(true);
    supervisor.source_ready("m", "M", address, 3);
    using Open = std::vector<std::pair<std::string, std::uint32_t>>;
    EXPECT_EQ(supervisor.open_desks(), (Open{{"M", 1}}));
    for (auto end = Clock::now() + 5s; supervisor.open_desks().size() < 3 && Clock::now() < end;)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(supervisor.open_desks(), (Open{{"M", 1}, {"M", 2}, {"M", 3}}));
}

TEST_F(RealChildren, AMissingProgramIsAFailedStart) {
    Supervisor supervisor(real_system((dir / "absent").string()), Timing{.thread = false});
    supervisor.set_enabled(true);
    supervisor.source_ready("p", "P", address, 1);
    EXPECT_TRUE(supervisor.open_desks().empty());
}

// A loopback TCP listener that accepts and never answers; `close` makes its port refuse.
class SilentHost {
  public:
    SilentHost() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof any;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&any), size), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
        EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&any), &size), 0);
        port_ = ntohs(any.sin_port);
    }
    ~SilentHost() { close(); }
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  private:
    int fd_;
    std::uint16_t port_ = 0;
};

TEST(DeskChildEntry, OnlyItsOwnCommandLineMakesADeskChild) {
    test::TempDir home;
    const test::Env env = {{"KIV_HOME", home.path().string()}};
    auto three = test::run({test::kiv_bin(), "--mesa", "id", "127.0.0.1:9"}, env);
    EXPECT_NE(three.err.find("comando desconhecido: --mesa"), std::string::npos) << three.err;
    auto second = test::run({test::kiv_bin(), "id", "--mesa", "127.0.0.1:9", "0"}, env);
    EXPECT_NE(second.err.find("comando desconhecido: id"), std::string::npos) << second.err;
    auto bad_port = test::run({test::kiv_bin(), "--mesa", "id", "127.0.0.1:porta", "0"}, env);
    EXPECT_EQ(bad_port.exit_code, 2);
    EXPECT_EQ(bad_port.err, "uso: --mesa <id> <endereço:porta> <monitor>\n");
    EXPECT_EQ(bad_port.out, "");
}

TEST(DeskChildEntry, ARefusedDeskEndsTheChildWithItsReason) {
    test::TempDir home;
    SilentHost host;
    host.close();
    test::Child child({test::kiv_bin(), "--mesa", "id", host.address(), "0"},
                      {{"KIV_HOME", home.path().string()}});
    EXPECT_EQ(child.wait(20s), 1);
    EXPECT_NE(child.output().find("mesa: "), std::string::npos) << child.output();
}

TEST(DeskChildEntry, TheChildEndsAtOnceWhenItsInputCloses) {
    test::TempDir home;
    SilentHost host;
    test::Child child({test::kiv_bin(), "--mesa", "id", host.address(), "0"},
                      {{"KIV_HOME", home.path().string()}});
    std::this_thread::sleep_for(300ms);
    child.close_stdin();
    EXPECT_EQ(child.wait(2s), 1);
}

TEST(DeskChildEntry, SigtermEndsTheChildByTheSignal) {
    test::TempDir home;
    SilentHost host;
    test::Child child({test::kiv_bin(), "--mesa", "id", host.address(), "0"},
                      {{"KIV_HOME", home.path().string()}});
    std::this_thread::sleep_for(300ms);
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(2s), -1);  // a signal, not an exit code
    EXPECT_EQ(child.output().find("mesa: "), std::string::npos) << child.output();
}

// Against `kiv run` on the super host: a computer offering one monitor gets a `--mesa` child;
// its desk cannot open (nothing listens at the offered port), so the child fails and is
// started again after the first pause.
TEST(SuperHostLive, AnOfferedDeskGetsAChildThatComesBack) {
    test::NetHosts hosts(2);
    KIV_REQUIRE_NET_HOSTS(hosts);
    test::PairedDevice super_host("Central", "maquina-central");
    test::PairedDevice source("Fonte", "maquina-fonte");
    super_host.trust(source);
    {
        test::ScopedEnv home("KIV_HOME", super_host.home.path().string());
        settings::Settings settings;
        settings.super_host = true;
        ASSERT_TRUE(settings::Settings::save(settings));
    }
    auto daemon = super_host.run(hosts, 1);
    ASSERT_TRUE(daemon->wait_for("na porta ", 10s)) << daemon->output();
    std::smatch match;
    const std::string started = daemon->output();
    ASSERT_TRUE(std::regex_search(started, match, std::regex("na porta (\\d+)")));
    const auto port = static_cast<std::uint16_t>(std::stoi(match[1]));
    std::thread offering([&] {
        auto result = test::run_forked(
            [&] {
                auto channel = test::dial_from_host(hosts.name(2), hosts.address(1), port, source,
                                                    channel::Role::Daemon);
                if (!channel)
                    return 10;
                (void)channel->send(channel::Intro{"computer", "linux"});
                (void)channel->send(channel::DeskSource{1, 9});
                // Stay connected while the super host tries, answering nothing.
                for (auto end = Clock::now() + 12s; Clock::now() < end;)
                    if (!channel->recv())
                        return 11;
                return 0;
            },
            30s);
        EXPECT_EQ(result.exit_code, 0) << result.err;
    });
    EXPECT_TRUE(daemon->wait_for("abrindo a mesa do monitor 1 de Fonte", 15s)) << daemon->output();
    EXPECT_TRUE(daemon->wait_for("a mesa do monitor 1 de Fonte caiu; tentando de novo em 4 s", 15s))
        << daemon->output();
    offering.join();
    EXPECT_TRUE(daemon->wait_for("mesa: ", 1s)) << daemon->output();
}

}  // namespace
}  // namespace kiv::superhost
