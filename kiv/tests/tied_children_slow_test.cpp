// The servers and helpers a test starts end with the test process, however it ends: a test
// killed by the runner's timeout, one that crashes, and one that an X error makes exit leave no
// X server or other child running, and no display claimed.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "support/support.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;

// Ended, or ended and not yet reaped by the process that inherited it.
bool ended(pid_t pid) {
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    const auto stat = kiv::test::read_file("/proc/" + std::to_string(pid) + "/stat");
    return stat.find(") Z ") != std::string::npos;
}

template <class Condition>
bool eventually(Condition condition) {
    for (auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms))
        if (condition())
            return true;
    return false;
}

struct Death {
    const char* name;
    void (*die)();
};
void PrintTo(const Death& death, std::ostream* out) {
    *out << death.name;
}

class TiedChildren : public ::testing::TestWithParam<Death> {};

TEST_P(TiedChildren, TheXServerAndOtherChildrenEndWithTheTestProcess) {
    if (!kiv::test::have_xvfb())
        GTEST_SKIP() << "Xvfb não está instalado";
    const auto dead = kiv::test::run_forked([] {
        kiv::test::Xvfb server(320, 200);
        kiv::test::Child helper({"sleep", "600"});
        const auto lock = "/tmp/.X" + server.display().substr(1) + "-lock";
        std::printf("%s %s %d\n", lock.c_str(), kiv::test::read_file(lock).c_str(), helper.pid());
        std::fflush(stdout);
        GetParam().die();
        return 0;
    });
    std::istringstream said(dead.out);
    std::string lock;
    pid_t server = 0, helper = 0;
    ASSERT_TRUE(said >> lock >> server >> helper) << dead.out << dead.err;
    EXPECT_TRUE(eventually([&] { return ended(server); })) << "the X server is left running";
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(lock); }))
        << "the display stays claimed";
    EXPECT_TRUE(eventually([&] { return ended(helper); })) << "the helper is left running";
}

INSTANTIATE_TEST_SUITE_P(Deaths, TiedChildren,
                         ::testing::Values(Death{"Killed", [] { ::raise(SIGKILL); }},
                                           Death{"Crashed", [] { ::raise(SIGSEGV); }},
                                           Death{"ExitedWithoutCleaningUp", [] { ::_exit(1); }}),
                         [](const ::testing::TestParamInfo<Death>& death) {
                             return std::string(death.param.name);
                         });

}  // namespace
