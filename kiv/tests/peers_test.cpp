#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "events.hpp"
#include "peers.hpp"
#include "support/support.hpp"

using kiv::identity::Peer;
using kiv::test::read_file;
using kiv::test::ScopedEnv;
using kiv::test::TempDir;
using kiv::test::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const Peer A{std::string(64, 'a'), "Ana", std::nullopt};
const Peer B{std::string(64, 'b'), "Bia", "linux"};
const Peer C{std::string(64, 'c'), "Caio", "ios"};

std::string entry_text(const Peer& peer) {
    std::string text = "  {\n    \"id\": \"" + peer.id + "\",\n    \"name\": \"" + peer.name + "\"";
    if (peer.os)
        text += ",\n    \"os\": \"" + *peer.os + "\"";
    return text + "\n  }";
}

std::string store_text(const std::vector<Peer>& peers) {
    if (peers.empty())
        return "[]";
    std::string text = "[\n";
    for (std::size_t i = 0; i < peers.size(); ++i)
        text += entry_text(peers[i]) + (i + 1 < peers.size() ? ",\n" : "\n");
    return text + "]";
}

ino_t inode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_ino;
}

// Each test gets its own configuration folder.
class PeerStore : public ::testing::Test {
  protected:
    TempDir dir;
    fs::path folder = dir / "a" / "kiv";
    fs::path file = folder / "peers.json";
    ScopedEnv home{"KIV_HOME", folder.string()};
};

}  // namespace

TEST_F(PeerStore, EmptyWithoutAFileAndTheFirstSaveCreatesAnOwnerOnlyOne) {
    EXPECT_TRUE(kiv::identity::load_peers().empty());
    EXPECT_FALSE(kiv::identity::find_peer(A.id));
    ASSERT_TRUE(kiv::identity::save_peer(A));
    EXPECT_EQ(read_file(file), store_text({A}));
    struct stat info {};
    ::stat(file.c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_FALSE(fs::exists(folder / "peers.json.novo"));
    EXPECT_EQ(kiv::identity::find_peer(A.id), A);
}

TEST_F(PeerStore, SavingAKnownPeerReplacesItAndMovesItToTheEnd) {
    for (const auto& peer : {A, B, C})
        ASSERT_TRUE(kiv::identity::save_peer(peer));
    Peer renamed{B.id, "Bia 2", std::nullopt};
    ASSERT_TRUE(kiv::identity::save_peer(renamed));
    EXPECT_EQ(kiv::identity::load_peers(), (std::vector<Peer>{A, C, renamed}));
    EXPECT_EQ(read_file(file), store_text({A, C, renamed}));
}

TEST_F(PeerStore, RemovingRewritesTheFileAndTheLastLeavesAnEmptyArray) {
    ASSERT_TRUE(kiv::identity::save_peer(A));
    ASSERT_TRUE(kiv::identity::save_peer(B));
    ASSERT_TRUE(kiv::identity::remove_peer(C.id));
    EXPECT_EQ(read_file(file), store_text({A, B}));
    ASSERT_TRUE(kiv::identity::remove_peer(A.id));
    ASSERT_TRUE(kiv::identity::remove_peer(B.id));
    EXPECT_EQ(read_file(file), "[]");
}

// How many times peers.json was put in place since the watch began.
class Replacements {
  public:
    explicit Replacements(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    }
    ~Replacements() { ::close(fd_); }
    int count() {
        alignas(inotify_event) char buffer[4096];
        ssize_t got;
        while ((got = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + got;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                if (event->len > 0 && std::string_view(event->name) == "peers.json")
                    ++count_;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return count_;
    }

  private:
    int fd_;
    int count_ = 0;
};

// A peer may announce another system in every Intro: readers see each at once, but the file is
// rewritten only for a change, at most once a second, and never stays behind for long.
TEST_F(PeerStore, OperatingSystemsAreWrittenOnChangeAtMostOnceASecond) {
    ASSERT_TRUE(kiv::identity::save_peer(A));
    ASSERT_TRUE(kiv::identity::save_peer(B));
    auto before = inode_of(file);
    kiv::identity::set_peer_os(B.id, "linux");
    kiv::identity::set_peer_os(C.id, "macos");
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(inode_of(file), before) << "rewritten without a change";

    const std::string last =
        store_text({Peer{A.id, A.name, "windows"}, Peer{B.id, B.name, "macos"}});
    for (bool flushed : {false, true}) {
        SCOPED_TRACE(flushed ? "flushed" : "left to the timer");
        Replacements replaced(folder);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 400; ++i) {
            const char* os = i % 2 == 0 ? "macos" : "windows";
            kiv::identity::set_peer_os(A.id, os);
            EXPECT_EQ(kiv::identity::find_peer(A.id)->os, os);
        }
        kiv::identity::set_peer_os(B.id, "macos");
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
        EXPECT_LE(replaced.count(), seconds + 2) << "one write per change";
        if (flushed) {
            kiv::identity::write_waiting_peers();
            EXPECT_EQ(read_file(file), last);
        } else {
            for (auto until = std::chrono::steady_clock::now() + 10s;
                 read_file(file) != last && std::chrono::steady_clock::now() < until;)
                std::this_thread::sleep_for(20ms);
            EXPECT_EQ(read_file(file), last) << "the last state never reached the file";
        }
        kiv::identity::set_peer_os(A.id, "linux");
        kiv::identity::set_peer_os(B.id, "linux");
        kiv::identity::write_waiting_peers();
    }
}

TEST_F(PeerStore, ReadingAcceptsOtherFormsAndEveryFaultReadsAsEmpty) {
    fs::create_directories(folder);
    write_file(file, " [ {\"name\":\"Ana\",\"x\":{},\"id\":\"" + A.id + "\",\"os\":null}, [\"" +
                         B.id + "\",\"Bia\",\"linux\"] ] \n");
    EXPECT_EQ(kiv::identity::load_peers(), (std::vector<Peer>{A, B}));
    const std::string faulty[] = {
        "",
        "{}",
        "[{\"id\":\"" + A.id + "\",\"name\":\"Ana\"},{\"id\":\"" + B.id + "\"}]",
        "[{\"id\":\"" + A.id + "\",\"name\":\"Ana\",\"name\":\"Ana\"}]",
        "[{\"id\":\"" + A.id + "\",\"name\":\"Ana\"}] []",
        "[{\"id\":\"" + A.id + "\",\"name\":\"\xc3\"}]",
    };
    for (const auto& text : faulty) {
        write_file(file, text);
        EXPECT_TRUE(kiv::identity::load_peers().empty()) << text;
        EXPECT_FALSE(kiv::identity::find_peer(A.id)) << text;
    }
}

TEST_F(PeerStore, AnUnreadableStoreIsKeptAsideOnceBeforeItIsReplaced) {
    fs::create_directories(folder);
    auto events = kiv::events::subscribe();
    const std::string damaged = "[{\"id\":\"" + A.id + "\",\"name\":\"Ana\"},{\"id\":1}]";
    write_file(file, damaged);
    kiv::identity::set_peer_os(A.id, "linux");  // nothing to change: no write
    EXPECT_FALSE(fs::exists(folder / "peers.json.ilegivel"));
    ASSERT_TRUE(kiv::identity::save_peer(B));
    EXPECT_EQ(read_file(folder / "peers.json.ilegivel"), damaged);
    EXPECT_EQ(read_file(file), store_text({B}));
    ASSERT_TRUE(kiv::identity::save_peer(C));
    EXPECT_FALSE(fs::exists(folder / "peers.json.ilegivel.1"));
    bool logged = false;
    while (auto event = events.try_recv()) {
        if (auto* log = std::get_if<kiv::events::Log>(&*event))
            logged = logged || log->text.starts_with("não consegui ler " + file.string());
    }
    EXPECT_TRUE(logged);
}

TEST_F(PeerStore, ConcurrentSavesAreAllKept) {
    std::vector<std::thread> threads;
    for (char c : std::string("0123456789")) {
        threads.emplace_back([c] {
            EXPECT_TRUE(kiv::identity::save_peer(Peer{std::string(64, c), "p", std::nullopt}));
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(kiv::identity::load_peers().size(), 10u);
}

TEST(PeerStoreErrors, AFolderThatCannotBeCreatedIsReported) {
    TempDir dir;
    write_file(dir / "file", "");
    ScopedEnv home("KIV_HOME", (dir / "file" / "kiv").string());
    auto saved = kiv::identity::save_peer(A);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), "Not a directory");
}
