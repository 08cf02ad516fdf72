// The launcher of child processes: the child inherits standard descriptors only, its output is
// read line by line within a time limit, it can be polled, killed and reaped, and writing to a
// child that is gone is an error, not the end of this process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "process.hpp"

namespace kiv::process {
namespace {

using namespace std::chrono_literals;

TEST(Process, TheChildInheritsOnlyItsStandardDescriptors) {
    const int plain = ::open("/dev/null", O_RDONLY);  // no close-on-exec on purpose
    ASSERT_GE(plain, 0);
    const int high = ::fcntl(plain, F_DUPFD, 100);
    ::close(plain);
    auto child = Child::start("/bin/ls", {"/proc/self/fd"}, {false, true});
    ASSERT_TRUE(child) << child.error().text();
    std::set<std::string> open;
    for (;;) {
        auto line = child->read_line(5s, 64);
        ASSERT_TRUE(line) << line.error().text();
        if (line->empty())
            break;
        open.insert(*line);
    }
    ::close(high);
    // ls's own directory descriptor is the fourth.
    EXPECT_EQ(open, (std::set<std::string>{"0", "1", "2", "3"}));
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
}

TEST(Process, AChildIsPolledKilledAndReaped) {
    auto child = Child::start("/bin/cat", {}, {true, true});
    ASSERT_TRUE(child);
    auto running = child->try_wait();
    ASSERT_TRUE(running);
    EXPECT_FALSE(*running);
    auto silent = child->read_line(200ms, 64);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().text(), "timed out");
    ASSERT_TRUE(write_all(child->input(), " 50000 \n"));
    EXPECT_EQ(child->read_line(5s, 64).value_or("?"), " 50000 ");
    ASSERT_TRUE(child->kill());
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    EXPECT_TRUE(child->reaped());
    EXPECT_TRUE(child->kill()) << "nothing to kill once reaped";
}

TEST(Process, WritingToAChildThatIsGoneFailsWithoutEndingThisProcess) {
    auto child = Child::start("/bin/true", {}, {true, false});
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->wait());
    const std::string block(1 << 16, 'x');
    auto written = write_all(child->input(), block);
    ASSERT_FALSE(written);
    EXPECT_FALSE(written.error().text().empty());
}

TEST(Process, AProgramThatCannotStartIsTheSystemsError) {
    auto child = Child::start("/nonexistent/program", {}, {true, true});
    ASSERT_FALSE(child);
    EXPECT_FALSE(child.error().text().empty());
}

}  // namespace
}  // namespace kiv::process
