// The clipboard watcher and the phone's first clipboard text, in process: a scripted peer holds
// a control session with a daemon state, the clipboard is an in-memory double or a file.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "daemon/clipboard.hpp"
#include "peers.hpp"
#include "support/scripted_peer.hpp"
#include "support/support.hpp"

namespace kiv::daemon {
namespace {

using channel::Msg;
using test::ScriptedPeer;

// A clipboard in memory that counts its changes and can hold pictures.
class MemoryClipboard final : public clipboard::Backend {
  public:
    std::uint64_t change_count() override {
        std::lock_guard lock(mutex_);
        return changes_;
    }
    std::optional<clipboard::Content> get() override {
        std::lock_guard lock(mutex_);
        ++reads_;
        return content_;
    }
    // Waits until the watcher has read what was there at its start.
    void wait_for_first_read() {
        for (int i = 0; i < 500 && reads() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int reads() {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    bool set(const clipboard::Content& content) override {
        std::lock_guard lock(mutex_);
        content_ = content;
        ++changes_;
        return true;
    }

  private:
    std::mutex mutex_;
    std::optional<clipboard::Content> content_;
    std::uint64_t changes_ = 0;
    int reads_ = 0;
};

struct DaemonClipboard : ::testing::Test {
    test::TempDir home;
    test::ScopedEnv env{"KIV_HOME", home.path().string()};
    test::ScopedEnv clip{"KIV_CLIPBOARD_FILE", (home / "clip").string()};
    test::LogWatch log;
    std::vector<chan::Receiver<IncomingClip>> unused;
    identity::Identity own = make("Ana"), peer_device = make("Bia");

    identity::Identity make(const std::string& name) {
        auto made = identity::Identity::generate(home / (name + ".json"), name, std::nullopt);
        EXPECT_TRUE(made.has_value());
        EXPECT_TRUE(identity::save_peer({made->public_key, made->name, "linux"}));
        return *made;
    }
    StateRef state() {
        auto [sender, receiver] = chan::channel<IncomingClip>();
        unused.push_back(std::move(receiver));
        return std::make_shared<State>(own, 4321, std::move(sender), settings::Settings{},
                                       std::nullopt, std::nullopt, test::quick_timing());
    }
};

TEST_F(DaemonClipboard, APhoneGetsTheCurrentTextUpToOneMebibyte) {
    auto daemon = state();
    std::vector<std::pair<std::string, bool>> cases{{"olá", true},
                                                    {std::string(MAX_SHARED_TEXT, 'x'), true}};
    for (const auto& [text, sent] : cases) {
        test::write_file(home / "clip", text);
        ScriptedPeer phone(daemon, peer_device);
        (void)phone.next_as<channel::Intro>();
        phone.send(channel::Intro{"phone", "android"});
        (void)phone.next_as<channel::MirrorOffer>();
        EXPECT_EQ(phone.next_as<channel::Clipboard>().text, text);
    }
}

TEST_F(DaemonClipboard, LocalTextGoesToPeersAndReceivedTextDoesNotComeBack) {
    auto daemon = state();
    ScriptedPeer peer(daemon, peer_device);
    (void)peer.next_as<channel::Intro>();
    MemoryClipboard memory;
    memory.set(clipboard::Content{clipboard::Text{"antes"}});
    auto [sender, incoming] = chan::channel<IncomingClip>();
    auto queue = std::make_optional(std::move(sender));
    std::thread watcher(
        [&, incoming = std::move(incoming)]() mutable { watch_backend(daemon, incoming, memory); });
    memory.wait_for_first_read();

    memory.set(clipboard::Content{clipboard::Text{"copiado aqui"}});
    ASSERT_TRUE(log.wait_for("→ área de transferência enviada a 1 dispositivo(s)"));
    EXPECT_EQ(peer.next_as<channel::Clipboard>().text, "copiado aqui");

    (void)queue->send(IncomingClip{"Bia", clipboard::Content{clipboard::Text{"de lá"}}});
    EXPECT_TRUE(log.wait_for("← área de transferência recebida (5 caracteres)"));
    // The record follows the log line.
    for (int i = 0; i < 100 && !daemon->last_clip.get(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(daemon->last_clip.get());
    EXPECT_EQ(daemon->last_clip.get()->kind, "text");
    EXPECT_EQ(memory.get(), clipboard::Content{clipboard::Text{"de lá"}});
    memory.set(clipboard::Content{clipboard::Text{std::string(MAX_SHARED_TEXT + 1, 'y')}});
    EXPECT_TRUE(log.wait_for("texto copiado grande demais para sincronizar; ignorado"));
    EXPECT_EQ(log.count("→ área de transferência enviada a 1 dispositivo(s)"), 1u);

    queue.reset();  // the watcher ends when its queue closes
    watcher.join();
}

}  // namespace
}  // namespace kiv::daemon
