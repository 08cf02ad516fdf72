// File transfer: received names, free names, the received-files folder, a receiver facing a
// tampering sender, and a sender facing a real receiver.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <random>
#include <thread>

#include "channel/channel.hpp"
#include "sha256.hpp"
#include "support/channel_pair.hpp"
#include "support/scripted_peer.hpp"
#include "support/support.hpp"
#include "transfer/downloads.hpp"
#include "transfer/names.hpp"
#include "transfer/transfer.hpp"

using kiv::test::TempDir;

namespace {

// Claims like a link or an exclusive creation: an existing entry (a dangling link too) is EEXIST.
int create_exclusive(const std::filesystem::path& folder, const std::string& name) {
    return ::symlink("nowhere", (folder / name).c_str()) == 0 ? 0 : errno;
}

}  // namespace

TEST(TransferNames, ReceivedAndFreeNames) {
    struct Case {
        std::string announced;
        std::vector<std::string> already;  // entries in the folder before
        std::string stored;
    };
    const std::vector<Case> cases{
        {"notes.txt", {}, "notes.txt"},
        {"notes.txt", {"notes.txt"}, "notes (1).txt"},
        {"notes.txt", {"notes.txt", "notes (1).txt"}, "notes (2).txt"},
        {"../../x", {}, "x"},
        {"a/b/c.txt/", {}, "c.txt"},
        {"CON", {}, "_CON"},
        {"con.txt", {}, "_con.txt"},
        {"report. ", {}, "report"},
        {"...", {}, "arquivo"},
        {"..", {}, "arquivo"},
        {"/", {}, "arquivo"},
        {"", {}, "arquivo"},
        {"a.tar.gz", {"a.tar.gz"}, "a.tar (1).gz"},
        {".bashrc", {".bashrc"}, ".bashrc (1)"},
        {"photos", {"photos"}, "photos (1)"},
        {"relatorio.pdf", {"relatorio.pdf", "relatorio (1).pdf"}, "relatorio (2).pdf"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& name : c.already)
            kiv::test::write_file(dir / name, "x");
        auto name = kiv::transfer::received_name(c.announced);
        ASSERT_TRUE(name) << c.announced;
        auto planned = kiv::transfer::first_free_number(dir.path(), *name);
        ASSERT_TRUE(planned);
        auto claimed = kiv::transfer::claim_free_name(
            *name, [&](const std::string& n) { return create_exclusive(dir.path(), n); });
        ASSERT_TRUE(claimed);
        EXPECT_EQ(*claimed, c.stored) << c.announced;
        EXPECT_EQ(kiv::transfer::numbered_name(*name, *planned), c.stored) << c.announced;
    }
}

TEST(TransferNames, DanglingLinksAndErrorsCountAsTaken) {
    TempDir dir;
    ASSERT_EQ(::symlink("missing-target", (dir / "a.txt").c_str()), 0);
    EXPECT_EQ(kiv::transfer::first_free_number(dir.path(), "a.txt"), 1u);

    auto nul = kiv::transfer::received_name(std::string("a\0b", 3));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().text(), "o nome do arquivo contém um caractere nulo");

    std::string long_name(300, 'n');
    EXPECT_FALSE(kiv::transfer::first_free_number(dir.path(), long_name));
    auto refused = kiv::transfer::claim_free_name("x", [](const std::string&) { return EACCES; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), kiv::errno_text(EACCES));
}

TEST(DownloadsDir, FollowsTheVariableTheUserFoldersAndHome) {
    TempDir dir;
    auto in_child = [&](const kiv::test::Env& env) {
        return kiv::test::run_forked([&] {
            ::unsetenv("KIV_DOWNLOADS");
            ::unsetenv("XDG_CONFIG_HOME");
            for (const auto& [name, value] : env)
                ::setenv(name.c_str(), value.c_str(), 1);
            std::printf("%s", kiv::transfer::downloads_dir().c_str());
            return 0;
        });
    };
    EXPECT_EQ(in_child({{"KIV_DOWNLOADS", "rel/dir"}}).out, "rel/dir");
    EXPECT_EQ(in_child({{"HOME", dir.path()}}).out, (dir / "Downloads/Tessaloom").string());
    std::filesystem::create_directory(dir / "config");
    kiv::test::write_file(dir / "config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Baixados\"\n");
    EXPECT_EQ(in_child({{"HOME", dir.path()}, {"XDG_CONFIG_HOME", dir / "config"}}).out,
              (dir / "Baixados/Tessaloom").string());
}

namespace {

using kiv::channel::Bytes;
using kiv::channel::FileAck;
using kiv::channel::FileEnd;
using kiv::channel::FileStart;

std::string upper(std::string text) {
    for (auto& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Every entry of a folder, hidden ones included.
std::vector<std::string> entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

// A receiver on one end of a real channel, storing into its own received-files folder; the test
// is the sender on the other end and may say anything.
class Receiver {
  public:
    explicit Receiver(kiv::transfer::Receiving options = {})
        : env_("KIV_DOWNLOADS", folder_.path().string()) {
        auto [sender, receiver] = kiv::test::channel_pair();
        sender_ = sender;
        thread_ = std::thread([this, receiver, options] {
            result_ = kiv::transfer::receive(*receiver, "Bia", options);
        });
    }
    ~Receiver() {
        if (thread_.joinable())
            thread_.join();
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    kiv::channel::Channel& sender() { return *sender_; }
    void say(const kiv::channel::Msg& message) { ASSERT_TRUE(sender_->send(message)); }
    void bytes(std::string_view text) {
        ASSERT_TRUE(
            sender_->send_raw(kiv::channel::KIND_BYTES,
                              {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
    }
    FileAck answer() {
        auto message = sender_->recv_msg();
        EXPECT_TRUE(message);
        const auto* ack = message ? std::get_if<FileAck>(&*message) : nullptr;
        return ack ? *ack : FileAck{};
    }
    const kiv::Result<std::filesystem::path>& result() {
        if (thread_.joinable())
            thread_.join();
        return result_;
    }
    const std::filesystem::path& folder() const { return folder_.path(); }

  private:
    TempDir folder_;
    kiv::test::ScopedEnv env_;
    std::shared_ptr<kiv::channel::Channel> sender_;
    std::thread thread_;
    kiv::Result<std::filesystem::path> result_;
};

}  // namespace

TEST(TransferReceive, TamperingSenderIsRefusedAndLeavesNothing) {
    struct Case {
        std::string what;
        std::function<void(Receiver&)> script;
        std::string detail;  // exact, or its start when it ends with "…"
    };
    const std::string ten = "0123456789";
    const std::vector<Case> cases{
        {"more than announced",
         [&](Receiver& r) {
             r.say(FileStart{"a.txt", 10});
             r.bytes(ten + "!");
         },
         "o remetente enviou mais dados do que anunciou"},
        {"short file",
         [&](Receiver& r) {
             r.say(FileStart{"a.txt", 10});
             r.bytes("01234");
             r.say(FileEnd{kiv::sha256_hex("01234")});
         },
         "arquivo incompleto: 5 de 10 bytes"},
        {"upper-case digest",
         [&](Receiver& r) {
             r.say(FileStart{"a.txt", 10});
             r.bytes(ten);
             r.say(FileEnd{upper(kiv::sha256_hex(ten))});
         },
         "a verificação de integridade falhou"},
        {"foreign message",
         [&](Receiver& r) {
             r.say(FileStart{"a.txt", 10});
             r.bytes("012");
             r.say(kiv::channel::Ping{});
         },
         "mensagem inesperada: Ping"},
        {"silence",
         [&](Receiver& r) {
             r.say(FileStart{"a.txt", 10});
             r.bytes("012");
         },
         "…"},
        {"NUL in the name",
         [&](Receiver& r) {
             r.say(FileStart{std::string("a\0b.txt", 7), 1});
         },
         "o nome do arquivo contém um caractere nulo"},
        {"over-long name",
         [&](Receiver& r) {
             r.say(FileStart{std::string(300, 'n'), 1});
         },
         kiv::errno_text(ENAMETOOLONG)},
        {"more than the free space",
         [&](Receiver& r) {
             r.say(FileStart{"big", std::uint64_t{1} << 62});
         },
         "não há espaço livre bastante em …"},
    };
    for (bool unnamed : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what + (unnamed ? "" : ", hidden file"));
            Receiver receiver({std::chrono::milliseconds(300), unnamed});
            c.script(receiver);
            auto ack = receiver.answer();
            EXPECT_FALSE(ack.ok);
            if (c.detail.ends_with("…"))
                EXPECT_TRUE(ack.detail.starts_with(c.detail.substr(0, c.detail.size() - 3)))
                    << ack.detail;
            else
                EXPECT_EQ(ack.detail, c.detail);
            const auto& result = receiver.result();
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().text(), ack.detail);
            EXPECT_EQ(entries(receiver.folder()), std::vector<std::string>{});
        }
    }
}

TEST(TransferReceive, StoresUnderFreeNamesAndNeverFollowsLinks) {
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed file" : "hidden file");
        TempDir elsewhere;
        auto target = elsewhere / "planted";
        {
            Receiver receiver({std::chrono::milliseconds(5000), unnamed});
            ASSERT_EQ(::symlink(target.c_str(), (receiver.folder() / "x.txt").c_str()), 0);
            receiver.say(FileStart{"../../x.txt", 3});
            receiver.bytes("abc");
            receiver.say(FileEnd{kiv::sha256_hex("abc")});
            auto ack = receiver.answer();
            EXPECT_TRUE(ack.ok) << ack.detail;
            EXPECT_EQ(ack.detail, (receiver.folder() / "x (1).txt").string());
            ASSERT_TRUE(receiver.result());
            EXPECT_EQ(kiv::test::read_file(receiver.folder() / "x (1).txt"), "abc");
            EXPECT_EQ(std::filesystem::read_symlink(receiver.folder() / "x.txt"), target);
            EXPECT_FALSE(std::filesystem::exists(target));
            EXPECT_EQ(entries(receiver.folder()), (std::vector<std::string>{"x (1).txt", "x.txt"}));
        }
        Receiver receiver({std::chrono::milliseconds(5000), unnamed});
        receiver.say(FileStart{"CON", 0});
        receiver.say(FileEnd{kiv::sha256_hex("")});
        EXPECT_TRUE(receiver.answer().ok);
        ASSERT_TRUE(receiver.result());
        EXPECT_EQ(*receiver.result(), receiver.folder() / "_CON");
        EXPECT_EQ(std::filesystem::file_size(receiver.folder() / "_CON"), 0u);
    }
}

TEST(TransferSend, ReachesTheReceiverWithTheLogLines) {
    TempDir source_dir;
    std::string bytes(1000003, '\0');
    std::mt19937 random(7);
    for (auto& b : bytes)
        b = static_cast<char>(random());
    kiv::test::write_file(source_dir / "dados.bin", bytes);
    kiv::test::write_file(source_dir / "vazio", "");
    kiv::test::LogWatch log;
    for (const std::string name : {"dados.bin", "vazio"}) {
        TempDir folder;
        kiv::test::ScopedEnv env("KIV_DOWNLOADS", folder.path().string());
        auto [sender, receiver] = kiv::test::channel_pair();
        kiv::Result<std::filesystem::path> received;
        std::thread thread(
            [&, receiver = receiver] { received = kiv::transfer::receive(*receiver, "Ana"); });
        auto saved = kiv::transfer::send_over(*sender, source_dir / name, "Bia");
        thread.join();
        ASSERT_TRUE(saved) << saved.error().text();
        ASSERT_TRUE(received);
        EXPECT_EQ(*saved, (folder / name).string());
        EXPECT_EQ(kiv::test::read_file(folder / name), kiv::test::read_file(source_dir / name));
        EXPECT_TRUE(log.wait_for(fmt::format("← arquivo salvo em {}", *saved)));
        auto size = std::filesystem::file_size(source_dir / name);
        EXPECT_TRUE(log.seen(fmt::format("→ enviando {} para Bia ({} bytes)", name, size)));
        EXPECT_TRUE(log.seen(fmt::format("← recebendo {} de Ana ({} bytes)", *saved, size)));
    }
    EXPECT_NE(log.all().find("→ entregue em "), std::string::npos);
    EXPECT_NE(log.all().find(" MB/s)"), std::string::npos);
}

TEST(TransferSend, RefusesWhatIsNotAFileBeforeSending) {
    TempDir dir;
    for (const std::filesystem::path& path : {dir.path(), std::filesystem::path("/dev/null"),
                                              dir / "missing", std::filesystem::path("/")}) {
        auto source = kiv::transfer::open_source(path);
        ASSERT_FALSE(source) << path;
        EXPECT_EQ(source.error().text(), fmt::format("abrindo {}", path.string()));
    }
}

TEST(TransferStream, AStoreThatFailsEndsTheItemWithItsError) {
    // Small items are stored on the receiving thread, large ones on a thread of their own.
    for (std::size_t size : {std::size_t{100000}, std::size_t{5} << 20}) {
        SCOPED_TRACE(size);
        auto [sender, receiver] = kiv::test::channel_pair();
        TempDir dir;
        kiv::test::write_file(dir / "f", std::string(size, 'x'));
        std::thread sending([&, sender = sender] {
            kiv::transfer::Fd fd(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
            auto digest = kiv::transfer::send_pieces(fd.get(), [&](auto piece) {
                return sender->send_raw(kiv::channel::KIND_BYTES, piece);
            });
            if (digest)
                (void)sender->send(FileEnd{*digest});
        });
        std::uint64_t stored = 0;
        auto received = kiv::transfer::receive_item(
            *receiver, size,
            [&](std::span<const std::uint8_t> piece) -> kiv::Result<void> {
                stored += piece.size();
                if (stored > size / 2)
                    return kiv::fail("disco cheio");
                return {};
            },
            "arquivo");
        receiver->shutdown();  // a sender still writing stops
        sending.join();
        ASSERT_FALSE(received);
        EXPECT_EQ(received.error().text(), "disco cheio");
    }
}
