#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <set>
#include <thread>

#include "events.hpp"
#include "file.hpp"
#include "support/support.hpp"

using kiv::test::read_file;
using kiv::test::TempDir;
using kiv::test::write_file;
namespace fs = std::filesystem;

namespace {

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

bool logged(kiv::chan::Receiver<kiv::events::Event>& events, const std::string& line) {
    while (auto event = events.try_recv()) {
        if (auto* log = std::get_if<kiv::events::Log>(&*event); log && log->text == line)
            return true;
    }
    return false;
}

}  // namespace

TEST(FileWrite, OwnerOnlyFileIsFreshEvenOverWideOldFiles) {
    TempDir dir;
    auto target = dir / "peers.json";
    auto temporary = dir / "peers.json.novo";
    write_file(target, "old");
    write_file(temporary, "stale");  // left by a crash, readable by everyone
    ::chmod(target.c_str(), 0644);
    ::chmod(temporary.c_str(), 0666);
    auto old_mask = ::umask(0);
    auto written =
        kiv::file::write_replacing(target, temporary, "new", kiv::file::Access::owner_only);
    ::umask(old_mask);
    ASSERT_TRUE(written) << written.error().text();
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_FALSE(fs::exists(temporary));
}

TEST(FileWrite, SharedFileFollowsTheMask) {
    TempDir dir;
    auto old_mask = ::umask(022);
    auto written = kiv::file::write_replacing(dir / "a.json", dir / "a.json.tmp", "{}",
                                              kiv::file::Access::shared);
    ::umask(old_mask);
    ASSERT_TRUE(written);
    EXPECT_EQ(mode_of(dir / "a.json"), 0644u);
}

TEST(FileWrite, FailureLeavesTheTargetAsItWas) {
    TempDir dir;
    auto target = dir / "settings.json";
    write_file(target, "kept");
    auto written = kiv::file::write_replacing(target, dir / "missing" / "settings.json.novo",
                                              "lost", kiv::file::Access::shared);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text(), "No such file or directory");
    EXPECT_EQ(read_file(target), "kept");
}

TEST(FileWrite, ConcurrentWritersNeverClashAndReadersSeeWholeTexts) {
    TempDir dir;
    auto target = dir / "peers.json";
    std::vector<std::string> texts;
    for (char c : std::string("abcd"))
        texts.push_back(std::string(100000, c));
    kiv::test::write_file(target, texts[0]);
    std::atomic<bool> done = false;
    std::atomic<int> failures = 0;
    std::set<std::string> seen;
    std::thread reader([&] {
        while (!done) {
            auto text = kiv::file::read(target);
            if (text)
                seen.insert(text->substr(0, 1) + std::to_string(text->size()));
        }
    });
    std::vector<std::thread> writers;
    for (const auto& text : texts) {
        writers.emplace_back([&, text] {
            for (int i = 0; i < 50; ++i) {
                if (!kiv::file::write_replacing(target, dir / "peers.json.novo", text,
                                                kiv::file::Access::owner_only)) {
                    ++failures;
                }
            }
        });
    }
    for (auto& writer : writers)
        writer.join();
    done = true;
    reader.join();
    EXPECT_EQ(failures, 0);
    for (const auto& sample : seen)
        EXPECT_EQ(sample.substr(1), "100000") << sample;
}

TEST(FileKeepAside, EveryBadVersionGetsItsOwnOwnerOnlyCopyAndALogLine) {
    TempDir dir;
    auto events = kiv::events::subscribe();
    auto file = dir / "peers.json";
    write_file(file, "[{\"id\":");
    ASSERT_TRUE(kiv::file::keep_aside(file));
    write_file(file, "second");
    ASSERT_TRUE(kiv::file::keep_aside(file));
    EXPECT_EQ(read_file(dir / "peers.json.ilegivel"), "[{\"id\":");
    EXPECT_EQ(read_file(dir / "peers.json.ilegivel.1"), "second");
    EXPECT_EQ(mode_of(dir / "peers.json.ilegivel"), 0600u);
    EXPECT_TRUE(logged(events, "não consegui ler " + file.string() + "; guardei uma cópia em " +
                                   (dir / "peers.json.ilegivel").string()));
}
