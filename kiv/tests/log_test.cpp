// The log is process-wide (one writer thread per process), so each case runs in a forked child.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "events.hpp"
#include "say.hpp"
#include "support/support.hpp"

using kiv::test::TempDir;
namespace fs = std::filesystem;

namespace {

// "<seconds> <line>" -> "<line>", checking the prefix is a plausible Unix time. Continuation
// lines of a multi-line entry carry no prefix and are kept as they are.
std::vector<std::string> file_lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::string text = kiv::test::read_file(path);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        size_t space = line.find(' ');
        bool stamped = space != std::string::npos && space > 0 &&
                       line.find_first_not_of("0123456789") == space;
        if (stamped) {
            EXPECT_GT(std::stoull(line.substr(0, space)), 1'600'000'000ull);
        }
        lines.push_back(stamped ? line.substr(space + 1) : line);
        start = end + 1;
    }
    return lines;
}

}  // namespace

TEST(Log, LinesReachStdoutAndFileInOrderFromSeveralThreads) {
    TempDir dir;
    auto done = kiv::test::run_forked([&] {
        ::setenv("KIV_HOME", (dir / "conf").c_str(), 1);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < 200; ++i)
                    kiv::sayf("t{} {:03}", t, i);
            });
        }
        for (auto& t : threads)
            t.join();
        kiv::say("");
        kiv::say("várias\nlinhas");
        kiv::say_flush();
        return 0;
    });
    ASSERT_EQ(done.exit_code, 0);
    auto lines = file_lines(dir / "conf/tessaloom.log");
    ASSERT_EQ(lines.size(), 4 * 200 + 3u);  // the multi-line entry has one time stamp
    std::string expected_stdout;
    std::vector<int> last(4, -1);
    for (size_t i = 0; i < 800; ++i) {
        int t = lines[i][1] - '0';
        int n = std::stoi(lines[i].substr(3));
        EXPECT_EQ(n, last[t] + 1) << "thread order broken at " << lines[i];
        last[t] = n;
        expected_stdout += lines[i] + "\n";
    }
    EXPECT_EQ(lines[800], "");
    EXPECT_EQ(lines[801], "várias");
    EXPECT_EQ(lines[802], "linhas");
    EXPECT_EQ(done.out, expected_stdout + "\nvárias\nlinhas\n");  // same order, no prefix
}

TEST(Log, EventIsPublishedBeforeTheLineIsWritten) {
    TempDir dir;
    auto done = kiv::test::run_forked([&] {
        ::setenv("KIV_HOME", dir.path().c_str(), 1);
        auto bus = kiv::events::subscribe();
        kiv::say("primeira");
        auto event = bus.try_recv();  // already there, without waiting for the writer
        if (!event || std::get<kiv::events::Log>(*event).text != "primeira")
            return 1;
        return 0;
    });
    EXPECT_EQ(done.exit_code, 0);
}

TEST(Log, RotatesOnlyAboveTwoMebibytes) {
    for (auto [size, rotated] :
         {std::pair{kiv::LOG_ROTATE_BYTES, false}, std::pair{kiv::LOG_ROTATE_BYTES + 1, true}}) {
        TempDir dir;
        kiv::test::write_file(dir / "tessaloom.log.1", "older");
        kiv::test::write_file(dir / "tessaloom.log", std::string(size, 'x'));
        auto done = kiv::test::run_forked([&] {
            ::setenv("KIV_HOME", dir.path().c_str(), 1);
            kiv::say("nova");
            kiv::say_flush();
            return 0;
        });
        ASSERT_EQ(done.exit_code, 0);
        auto current = fs::file_size(dir / "tessaloom.log");
        if (rotated) {
            EXPECT_EQ(fs::file_size(dir / "tessaloom.log.1"), size);  // replaced the older one
            EXPECT_LT(current, 30u);
        } else {
            EXPECT_EQ(kiv::test::read_file(dir / "tessaloom.log.1"), "older");
            EXPECT_GT(current, size);
        }
    }
}

TEST(Log, RotatesDuringTheRunOnceItPassesTwoMebibytes) {
    TempDir dir;
    const std::string start(kiv::LOG_ROTATE_BYTES - 10, 'x');
    kiv::test::write_file(dir / "tessaloom.log", start + "\n");
    auto done = kiv::test::run_forked([&] {
        ::setenv("KIV_HOME", dir.path().c_str(), 1);
        kiv::say("passa do limite");
        kiv::say("depois da troca");
        kiv::say_flush();
        return 0;
    });
    ASSERT_EQ(done.exit_code, 0);
    auto older = file_lines(dir / "tessaloom.log.1");
    ASSERT_EQ(older.size(), 2u);
    EXPECT_EQ(older[0], start);
    EXPECT_EQ(older[1], "passa do limite");
    EXPECT_EQ(file_lines(dir / "tessaloom.log"), std::vector<std::string>{"depois da troca"});
}

TEST(Log, UnwritableFolderLeavesStdoutAndBusWorking) {
    TempDir dir;
    fs::create_directory(dir / "ro");
    ::chmod(dir.path().c_str(), 0755);
    ::chmod((dir / "ro").c_str(), 0555);
    auto done = kiv::test::run_forked([&] {
        // Root writes through permission bits, so the child gives up root first.
        if (kiv::test::is_root() && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            return 2;
        ::setenv("KIV_HOME", (dir / "ro").c_str(), 1);
        auto bus = kiv::events::subscribe();
        kiv::say("só na tela");
        kiv::say_flush();
        return bus.try_recv() ? 0 : 1;
    });
    EXPECT_EQ(done.exit_code, 0);
    EXPECT_EQ(done.out, "só na tela\n");
    EXPECT_FALSE(fs::exists(dir / "ro/tessaloom.log"));
}

TEST(Log, FolderThatIsAFileLeavesStdoutWorking) {
    TempDir dir;
    kiv::test::write_file(dir / "blocker", "");
    auto done = kiv::test::run_forked([&] {
        ::setenv("KIV_HOME", (dir / "blocker/kiv").c_str(), 1);
        kiv::say("ainda aqui");
        kiv::say_flush();
        return 0;
    });
    EXPECT_EQ(done.exit_code, 0);
    EXPECT_EQ(done.out, "ainda aqui\n");
}
