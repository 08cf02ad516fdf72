// Files dragged between machines, in one process over loopback with the memory-backed input
// platform and scripted peers: the drop window of a drag back on an injected clock, a drop
// placed once whoever finishes it, which DragPlaced moves originals to the Trash, when a drag
// back is refused, and which dragged sets are kept or deleted.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "channel/socket.hpp"
#include "clipsync/clipsync.hpp"
#include "daemon/accept.hpp"
#include "daemon/drags.hpp"
#include "daemon/layout.hpp"
#include "input/capture.hpp"
#include "input/memory_standin.hpp"
#include "peers.hpp"
#include "support/input.hpp"
#include "support/scripted_peer.hpp"
#include "support/support.hpp"

namespace kiv::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using channel::Input;
using input::InputEvent;
using test::ScriptedPeer;

const std::vector<input::Rect> FULL_HD = {{0, 0, 1920, 1080}};

using test::memory_platform;

// GLib reads the user's data folder once per process: one Trash for every case.
test::TempDir& data_home() {
    static test::TempDir dir;
    return dir;
}

struct Drags : ::testing::Test {
    test::TempDir home;
    test::TempDir downloads;
    test::ScopedEnv env{"KIV_HOME", home.path().string()};
    test::ScopedEnv downloads_env{"KIV_DOWNLOADS", downloads.path().string()};
    test::ScopedEnv no_display{"DISPLAY", std::nullopt};
    test::LogWatch log;
    chan::Receiver<events::Event> events = events::subscribe();
    std::vector<identity::Identity> ids;  // in identifier order; the daemon is the last
    std::vector<chan::Receiver<IncomingClip>> clips;
    DragClock::time_point clock{};
    StateRef state;

    static void SetUpTestSuite() { ::setenv("XDG_DATA_HOME", data_home().path().c_str(), 1); }

    void SetUp() override {
        memory_platform().clear_records();
        memory_platform().set([](input::MemoryPlatform::Settings& s) {
            s.drag = {};
            s.cursor = {0, 0};
        });
        for (const char* name : {"Ana", "Bia", "Caio"})
            ids.push_back(make(name));
        std::ranges::sort(ids, [](const auto& a, const auto& b) {
            return sorts_first(a.public_key, b.public_key);
        });
        settings::Settings settings;
        settings.placement[ids[0].public_key] = {settings::Edge::Right, 0.5, {}, {}, 1};
        settings.placement[ids[1].public_key] = {settings::Edge::Left, 0.5, {}, {}, 1};
        auto [sender, receiver] = chan::channel<IncomingClip>();
        clips.push_back(std::move(receiver));
        state = std::make_shared<State>(ids[2], 4321, std::move(sender), std::move(settings),
                                        FULL_HD, std::nullopt, test::quick_timing());
        state->now = [this] { return clock; };
    }
    identity::Identity make(const std::string& name) {
        auto made = identity::Identity::generate(home / (name + ".json"), name, std::nullopt);
        EXPECT_TRUE(made.has_value());
        EXPECT_TRUE(identity::save_peer({made->public_key, made->name, "linux"}));
        return *made;
    }
    const identity::Identity& ana() const { return ids[0]; }
    const identity::Identity& bia() const { return ids[1]; }

    // The drag events published so far, in order.
    std::vector<std::string> drag_events() {
        std::vector<std::string> seen;
        while (auto event = events.try_recv()) {
            std::visit(
                [&]<class T>(const T& e) {
                    if constexpr (std::is_same_v<T, events::DragIncoming>)
                        seen.push_back(fmt::format("incoming:{}:{}:{}", e.from, e.count, e.first));
                    else if constexpr (std::is_same_v<T, events::DragIncomingEnd>)
                        seen.push_back("end");
                    else if constexpr (std::is_same_v<T, events::FileReceived>)
                        seen.push_back("file:" + e.path);
                },
                *event);
        }
        return seen;
    }
    // A dragged set sent to the daemon on a connection of its own (Role Drop), as `from`.
    void send_set(const identity::Identity& from, const std::vector<fs::path>& paths) {
        auto sockets = channel::loopback_pair();
        ASSERT_TRUE(sockets);
        std::thread server([owner = state, socket = std::move(sockets->second)]() mutable {
            handle_connection(owner, std::move(socket));
        });
        auto opened =
            channel::Channel::handshake(std::move(sockets->first), from.private_key, true);
        ASSERT_TRUE(opened) << opened.error().text();
        ASSERT_TRUE((*opened)->hello(from.name, channel::Role::Drop));
        auto prepared = clipsync::prepare(clipboard::Content{clipboard::Files{paths}});
        ASSERT_TRUE(prepared);
        EXPECT_TRUE(clipsync::send(**opened, *prepared, [] { return true; }));
        server.join();
    }
    static channel::DragStart start_of(std::vector<std::string> names) {
        channel::DragStart start;
        for (auto& name : names)
            start.items.push_back({std::move(name), 1});
        return start;
    }
    std::optional<IncomingDrag> incoming() { return state->incoming_drag.get(); }
};

TEST_F(Drags, AParkedDropOfADragBackCountsForFourWholeSeconds) {
    for (auto [after, counts] : {std::pair{4900ms, true}, std::pair{5000ms, false}}) {
        SCOPED_TRACE(after.count());
        ScriptedPeer peer(state, ana());
        (void)peer.barrier();
        state->active.set(session_of(*state, ana().public_key));
        on_capture_event(*state, {InputEvent::DragBackAsk{}});
        EXPECT_TRUE(std::holds_alternative<channel::DragAsk>(peer.next()));
        memory_platform().set([](auto& s) { s.cursor = {300, 400}; });
        on_capture_event(*state, {InputEvent::DragBackDrop{}});
        clock += after;
        (void)drag_events();
        peer.send(start_of({"a.txt"}));
        (void)peer.barrier();
        auto drag = incoming();
        ASSERT_TRUE(drag);
        EXPECT_EQ(drag->phase,
                  counts ? IncomingDrag::Phase::Dropped : IncomingDrag::Phase::Announced);
        if (counts) {
            EXPECT_EQ(std::pair(drag->x, drag->y), std::pair(300.0, 400.0));
        }
        auto expected = std::vector<std::string>{"incoming:" + ana().name + ":1:a.txt"};
        if (counts)
            expected.push_back("end");
        EXPECT_EQ(drag_events(), expected);
        state->incoming_drag.set(std::nullopt);
        state->active.set(nullptr);
    }
}

TEST_F(Drags, ADropFinishedFromTwoThreadsIsPlacedOnce) {
    test::TempDir temporary;
    // Each set arrives in a folder of its own.
    test::write_file(temporary / "set0" / "one.txt", "1");
    test::write_file(temporary / "set0" / "two" / "inner.txt", "2");
    for (int round = 0; round < 20; ++round) {
        state->incoming_drag.set(IncomingDrag{IncomingDrag::Phase::Dropped, 0, 0, ana().public_key,
                                              "Ana", std::nullopt, 1});
        auto received =
            std::vector<fs::path>{temporary / "set0" / "one.txt", temporary / "set0" / "two"};
        if (round > 0)
            received = {temporary / fmt::format("set{}", round) / fmt::format("r{}.txt", round)};
        if (round > 0)
            test::write_file(received.front(), "r");
        std::thread other([&] {
            state->incoming_drag.with(
                [&](std::optional<IncomingDrag>& in) { in->received = received; });
            finish_drop(*state);
        });
        finish_drop(*state);
        other.join();
        finish_drop(*state);
    }
    const std::string placed =
        fmt::format("← 2 arquivo(s) de Ana em {}", downloads.path().string());
    ASSERT_TRUE(log.wait_for(placed)) << log.all();
    ASSERT_TRUE(
        log.wait_for(fmt::format("← 1 arquivo(s) de Ana em {}", downloads.path().string())));
    for (int i = 0; i < 100 && log.count(DROP_HINT) < 20; ++i)
        std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(log.count(placed), 1u);
    EXPECT_EQ(log.count(DROP_HINT), 20u) << log.all();
    EXPECT_EQ(test::read_file(downloads / "one.txt"), "1");
    EXPECT_EQ(test::read_file(downloads / "two" / "inner.txt"), "2");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(downloads.path()))
        ++entries;
    EXPECT_EQ(entries, 21u);  // one.txt, two, and one file of each later round
    EXPECT_FALSE(incoming());
    EXPECT_TRUE(fs::is_empty(temporary.path())) << "the emptied set folders go";
}

TEST_F(Drags, OnlyAMatchingDragPlacedMovesTheOriginals) {
    test::TempDir originals;
    test::write_file(originals / "a.txt", "a");
    test::write_file(originals / "b.txt", "b");
    const std::vector<fs::path> paths = {originals / "a.txt", originals / "b.txt"};
    ScriptedPeer from_ana(state, ana());
    ScriptedPeer from_bia(state, bia());
    state->outgoing_drag.set(OutgoingDrag{ana().public_key, paths, 7, true, false});
    from_bia.send(channel::DragPlaced{2});
    (void)from_bia.barrier();
    from_ana.send(channel::DragPlaced{1});
    (void)from_ana.barrier();
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(state->outgoing_drag.get());
    EXPECT_EQ(state->outgoing_drag.get()->paths, paths);
    EXPECT_TRUE(fs::exists(paths[0]));

    from_ana.send(channel::DragPlaced{2});
    const auto moved =
        "→ 2 item(ns) movido(s) para " + ana().name + "; os originais foram para a Lixeira";
    EXPECT_TRUE(log.wait_for(moved)) << log.all();
    EXPECT_FALSE(state->outgoing_drag.get());
    EXPECT_FALSE(fs::exists(paths[0]));
    EXPECT_EQ(test::read_file(data_home() / "Trash" / "files" / "b.txt"), "b");
}

TEST_F(Drags, APlacedDragWhoseOwnSendHasNotEndedWaitsForIt) {
    test::TempDir originals;
    test::write_file(originals / "a.txt", "a");
    ScriptedPeer from_ana(state, ana());
    state->outgoing_drag.set(
        OutgoingDrag{ana().public_key, {originals / "a.txt"}, 8, false, false});
    from_ana.send(channel::DragPlaced{1});
    (void)from_ana.barrier();
    std::this_thread::sleep_for(100ms);
    auto kept = state->outgoing_drag.get();
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->placed);
    EXPECT_TRUE(fs::exists(originals / "a.txt"));
}

TEST_F(Drags, ADragBackIsRefusedWithoutAHeldButtonOrANewDrag) {
    test::TempDir here;
    test::write_file(here / "a.txt", "a");
    ScriptedPeer peer(state, ana());
    (void)peer.barrier();
    auto ask = [&] {
        peer.send(channel::DragAsk{});
        return peer.next();
    };
    EXPECT_TRUE(std::holds_alternative<channel::DragCancel>(ask())) << "not injecting";
    peer.send(Input{{InputEvent::Enter{10, 10}}});
    EXPECT_TRUE(std::holds_alternative<channel::DragCancel>(ask())) << "no button held";
    memory_platform().set([&](auto& s) { s.drag = {5, {here / "a.txt"}}; });
    peer.send(Input{{InputEvent::Button{0, true}}});
    EXPECT_TRUE(std::holds_alternative<channel::DragCancel>(ask())) << "count unchanged";
    memory_platform().set([&](auto& s) { s.drag = {6, {}}; });
    EXPECT_TRUE(std::holds_alternative<channel::DragCancel>(ask())) << "no files";

    memory_platform().set([&](auto& s) { s.drag = {6, {here / "a.txt"}}; });
    auto start = ask();
    ASSERT_TRUE(std::holds_alternative<channel::DragStart>(start)) << channel::variant(start);
    EXPECT_EQ(std::get<channel::DragStart>(start).items,
              (std::vector<clipsync::ClipItem>{{"a.txt", 1}}));
    EXPECT_TRUE(log.seen("→ arrastando 1 item(ns) daqui para " + ana().name)) << log.all();
    // The peer cannot be dialled here, so the set does not arrive and the drag held here ends.
    EXPECT_TRUE(log.wait_for("os arquivos arrastados não chegaram a " + ana().name + ": " +
                             "o dispositivo não está na rede agora"))
        << log.all();
    auto ended = [] {
        auto actions = memory_platform().actions();
        return std::ranges::count(actions, input::Action{input::action::EndDrag{}});
    };
    for (int i = 0; i < 50 && ended() == 0; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ended(), 1);
    EXPECT_FALSE(state->pending_local_drag.get());
    // The left button is the drag's now: the Leave releases nothing here.
    memory_platform().clear_records();
    peer.send(Input{{InputEvent::Leave{}}});
    (void)peer.barrier();
    for (const auto& posted : memory_platform().posted())
        EXPECT_FALSE(std::holds_alternative<input::posted::Button>(posted.kind));
}

TEST_F(Drags, ASetThatOvertakesItsDragStartJoinsTheDrag) {
    test::TempDir sender;
    test::write_file(sender / "a.txt", "a");
    ScriptedPeer peer(state, ana());
    std::thread set([&] { send_set(ana(), {sender / "a.txt"}); });
    std::this_thread::sleep_for(100ms);
    peer.send(start_of({"a.txt"}));
    set.join();
    ASSERT_TRUE(incoming());
    ASSERT_TRUE(incoming()->received);
    EXPECT_EQ(test::read_file(incoming()->received->front()), "a");
}

TEST_F(Drags, SetsThatBelongToNoCurrentDragAreDeleted) {
    test::TempDir sender;
    test::write_file(sender / "a.txt", "a");
    // A folder of sets of this test's own: tests running beside it drop sets too.
    test::TempDir tmp;
    test::ScopedEnv private_sets("TMPDIR", tmp.path().string());
    auto drag_folder = clipsync::drag_folder();
    ASSERT_TRUE(drag_folder);
    auto sets_now = [&] {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(*drag_folder))
            ++n;
        return n;
    };
    const auto before = sets_now();

    // From a peer that is not arranged here: DragStart ignored, set deleted.
    state->settings.with([&](settings::Settings& s) { s.placement.erase(bia().public_key); });
    {
        ScriptedPeer peer(state, bia());
        peer.send(start_of({"a.txt"}));
        (void)peer.barrier();
        EXPECT_FALSE(incoming());
        send_set(bia(), {sender / "a.txt"});
    }
    EXPECT_EQ(drag_events(), std::vector<std::string>{});

    // A set offered for a drag that a newer DragStart replaced before the set completed.
    ScriptedPeer peer(state, ana());
    peer.send(start_of({"a.txt"}));
    (void)peer.barrier();
    const auto first = current_drag(*state, ana().public_key);
    peer.send(start_of({"b.txt"}));
    (void)peer.barrier();
    test::TempDir arrived;
    test::write_file(arrived / "a.txt", "a");
    take_dropped_set(*state, ana().public_key, first, {arrived / "a.txt"});
    EXPECT_FALSE(fs::exists(arrived / "a.txt"));
    ASSERT_TRUE(incoming());
    EXPECT_FALSE(incoming()->received);

    // The set of the current drag is kept until the drop; a second set replaces it and the
    // first one's files go.
    send_set(ana(), {sender / "a.txt"});
    ASSERT_TRUE(incoming() && incoming()->received);
    const auto kept = *incoming()->received;
    EXPECT_TRUE(fs::exists(kept.front()));
    send_set(ana(), {sender / "a.txt"});
    EXPECT_FALSE(fs::exists(kept.front()));
    // A DragCancel deletes what arrived; a new DragStart deletes what its predecessor had.
    auto second = *incoming()->received;
    (void)drag_events();
    peer.send(start_of({}));
    (void)peer.barrier();
    EXPECT_FALSE(fs::exists(second.front()));
    EXPECT_EQ(drag_events(), std::vector<std::string>{"incoming:" + ana().name + ":0:"});
    send_set(ana(), {sender / "a.txt"});
    auto third = *incoming()->received;
    peer.send(channel::DragCancel{});
    (void)peer.barrier();
    EXPECT_FALSE(fs::exists(third.front()));
    EXPECT_FALSE(incoming());
    EXPECT_EQ(sets_now(), before) << "no set folder stays behind";
    EXPECT_TRUE(fs::exists(sender / "a.txt"));
}

}  // namespace
}  // namespace kiv::daemon
