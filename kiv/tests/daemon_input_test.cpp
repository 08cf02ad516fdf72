// Keyboard and mouse between machines, in one process over loopback with the memory-backed input
// platform: the choice of the cursor target, the consumer's merging of Moves, the order of the
// hand-back announcements, and on the controlled side which Input is accepted and how keys are
// translated before they are injected.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "daemon/layout.hpp"
#include "daemon/session.hpp"
#include "input/capture.hpp"
#include "input/memory_standin.hpp"
#include "peers.hpp"
#include "support/input.hpp"
#include "support/scripted_peer.hpp"
#include "support/support.hpp"

namespace kiv::daemon {
namespace {

using namespace std::chrono_literals;
using channel::Input;
using input::InputEvent;
using settings::Edge;
using settings::Placement;
using test::ScriptedPeer;

const std::vector<input::Rect> FULL_HD = {{0, 0, 1920, 1080}};

using test::memory_platform;

// Linux key codes of the keys the translation cases use.
constexpr std::uint16_t CTRL = 29, ALT = 56, SUPER = 125, KEY_C = 46, TAB = 15;
// USB HID usages of the same keys.
constexpr std::uint8_t HID_CTRL = 0xE0, HID_GUI = 0xE3, HID_C = 0x06, HID_TAB = 0x2B;

using Stroke = std::pair<std::uint16_t, bool>;

struct InputFixture : ::testing::Test {
    test::TempDir home;
    test::ScopedEnv env{"KIV_HOME", home.path().string()};
    test::LogWatch log;
    chan::Receiver<events::Event> events = events::subscribe();
    std::vector<identity::Identity> ids;  // in identifier order
    std::vector<chan::Receiver<IncomingClip>> clips;

    void SetUp() override {
        memory_platform().clear_records();
        for (const char* name : {"Ana", "Bia", "Caio"})
            ids.push_back(make(name, "linux"));
        std::ranges::sort(ids, [](const auto& a, const auto& b) {
            return sorts_first(a.public_key, b.public_key);
        });
    }
    identity::Identity make(const std::string& name, const std::string& os) {
        auto made = identity::Identity::generate(home / (name + ".json"), name, std::nullopt);
        EXPECT_TRUE(made.has_value());
        EXPECT_TRUE(identity::save_peer({made->public_key, made->name, os}));
        return *made;
    }
    // The daemon runs as the identity that sorts last, so it never places a peer by itself.
    StateRef daemon(settings::Settings settings = {},
                    std::optional<std::vector<input::Rect>> monitors = FULL_HD,
                    std::optional<Edge> default_edge = std::nullopt) {
        auto [sender, receiver] = chan::channel<IncomingClip>();
        clips.push_back(std::move(receiver));
        return std::make_shared<State>(ids[2], 4321, std::move(sender), std::move(settings),
                                       std::move(monitors), default_edge, test::quick_timing());
    }
    static Placement at(Edge edge) { return {edge, 0.5, std::nullopt, std::nullopt, 1}; }

    std::string active_id(const StateRef& state) {
        auto active = state->active.get();
        return active ? active->remote_key() : std::string();
    }
    std::optional<input::Tracker> armed() {
        std::optional<input::Tracker> tracker;
        input::capture::STATE.inspect(
            [&](input::capture::CaptureState& s) { tracker = s.tracker; });
        return tracker;
    }
    // The control events published so far, in order, by their kind's name.
    std::vector<std::string> control_events() {
        std::vector<std::string> seen;
        while (auto event = events.try_recv()) {
            std::visit(
                [&]<class T>(const T& e) {
                    if constexpr (std::is_same_v<T, events::ControlAway>)
                        seen.push_back("away:" + e.to);
                    else if constexpr (std::is_same_v<T, events::ControlBack>)
                        seen.push_back("back");
                    else if constexpr (std::is_same_v<T, events::ControlFrom>)
                        seen.push_back("from:" + e.from);
                    else if constexpr (std::is_same_v<T, events::ControlReturned>)
                        seen.push_back("returned");
                },
                *event);
        }
        return seen;
    }
    static std::vector<Stroke> keys_posted() {
        std::vector<Stroke> keys;
        for (const auto& posted : memory_platform().posted()) {
            if (auto* key = std::get_if<input::posted::Key>(&posted.kind))
                keys.emplace_back(key->code, key->down);
        }
        return keys;
    }
    static void send_all(ScriptedPeer& peer, const std::vector<InputEvent>& events) {
        for (const auto& event : events)
            peer.send(Input{event});
    }
};

InputEvent enter() {
    return {InputEvent::Enter{100, 200}};
}
InputEvent move() {
    return {InputEvent::Move{110, 210, 10, 10}};
}
InputEvent key(std::uint8_t hid, bool down) {
    return {InputEvent::Key{hid, down}};
}
InputEvent leave() {
    return {InputEvent::Leave{}};
}

// --- the cursor target ---

struct TargetChoice : InputFixture {};

TEST_F(TargetChoice, IdentifierOrderWinsAndSuperHostsNeverAre) {
    settings::Settings settings;
    settings.placement[ids[0].public_key] = at(Edge::Left);
    settings.placement[ids[1].public_key] = at(Edge::Right);
    auto state = daemon(settings);
    // The later one in identifier order connects and announces first.
    ScriptedPeer second(state, ids[1]);
    second.send(channel::Screen{1920, 1080, FULL_HD, {1}});
    (void)second.barrier();
    EXPECT_EQ(active_id(state), ids[1].public_key);
    ScriptedPeer first(state, ids[0]);
    first.send(channel::Screen{1920, 1080, FULL_HD, {1}});
    (void)first.barrier();
    EXPECT_EQ(active_id(state), ids[0].public_key);
    ASSERT_TRUE(armed());
    EXPECT_EQ(armed()->edge, Edge::Left);
    EXPECT_TRUE(armed()->window.has_value());

    first.send(channel::SuperHost{true});
    (void)first.barrier();
    EXPECT_EQ(active_id(state), ids[1].public_key);
    second.send(channel::SuperHost{true});
    (void)second.barrier();
    EXPECT_EQ(active_id(state), "");
    EXPECT_FALSE(armed());
}

TEST_F(TargetChoice, UnplacedPeerOnlyAtTheDefaultEdgeWithoutWindow) {
    for (auto default_edge : {std::optional<Edge>{}, std::optional(Edge::Top)}) {
        auto state = daemon({}, FULL_HD, default_edge);
        ScriptedPeer peer(state, ids[0]);
        (void)peer.barrier();
        // What an announced empty list leaves behind (a Screen never stores one itself).
        state->peer_monitors.with(
            [&](std::map<std::string, std::vector<input::Rect>>& m) { m[ids[0].public_key] = {}; });
        refresh_layout(*state);
        if (!default_edge) {
            EXPECT_EQ(active_id(state), "");
            continue;
        }
        EXPECT_EQ(active_id(state), ids[0].public_key);
        auto tracker = armed();
        ASSERT_TRUE(tracker);
        EXPECT_EQ(tracker->edge, Edge::Top);
        EXPECT_FALSE(tracker->window.has_value());
        EXPECT_EQ(tracker->remote, FULL_HD) << "an empty list stands for one full-HD screen";
    }
}

TEST_F(TargetChoice, SettingsThatForbidInputClearTheTarget) {
    const std::vector<void (*)(settings::Settings&)> forbidding = {
        [](settings::Settings& s) { s.paused = true; },
        [](settings::Settings& s) { s.input = false; },
        [](settings::Settings& s) { s.super_host = true; },
    };
    for (auto forbid : forbidding) {
        settings::Settings settings;
        settings.placement[ids[0].public_key] = at(Edge::Right);
        auto state = daemon(settings);
        ScriptedPeer peer(state, ids[0]);
        peer.send(channel::Screen{1920, 1080, FULL_HD, {1}});
        (void)peer.barrier();
        ASSERT_EQ(active_id(state), ids[0].public_key);
        state->controlling.set("Ana");  // also while control is on
        state->settings.with(forbid);
        refresh_layout(*state);
        EXPECT_EQ(active_id(state), "");
        EXPECT_FALSE(armed());
        // The old target hears that control ended.
        EXPECT_EQ(peer.next(), channel::Msg(Input{leave()}));
        state->controlling.set(std::nullopt);
    }
}

TEST_F(TargetChoice, ANewTargetWhileControllingLeavesTheOldOne) {
    settings::Settings settings;
    settings.placement[ids[0].public_key] = at(Edge::Right);
    settings.placement[ids[1].public_key] = at(Edge::Right);
    auto state = daemon(settings);
    ScriptedPeer old_target(state, ids[1]);
    old_target.send(channel::Screen{1920, 1080, FULL_HD, {1}});
    (void)old_target.barrier();
    on_capture_event(*state, enter());
    EXPECT_EQ(old_target.next(), channel::Msg(Input{enter()}));
    // A peer that sorts first arrives while control is on: same edge, yet the old target hears
    // the end of control and the new one gets nothing until the user crosses again.
    ScriptedPeer new_target(state, ids[0]);
    new_target.send(channel::Screen{1920, 1080, FULL_HD, {1}});
    (void)new_target.barrier();
    EXPECT_EQ(active_id(state), ids[0].public_key);
    EXPECT_EQ(old_target.next(), channel::Msg(Input{leave()}));
    EXPECT_TRUE(new_target.barrier().empty());
    bool engaged = true;
    input::capture::STATE.inspect([&](input::capture::CaptureState& s) { engaged = s.engaged; });
    EXPECT_FALSE(engaged);
}

// --- the consumer of the capture's events ---

TEST(CaptureConsumer, OnlyConsecutiveMovesMerge) {
    auto [sender, receiver] = chan::channel<InputEvent>();
    std::vector<InputEvent> handled;
    std::mutex gate;
    std::unique_lock closed(gate);
    std::thread consumer([&, r = std::move(receiver)]() mutable {
        consume_capture(r, [&](const InputEvent& event) {
            handled.push_back(event);
            std::lock_guard wait(gate);  // the first event blocks like a slow send
        });
    });
    (void)sender.send(key(HID_C, true));
    while (handled.empty())
        std::this_thread::sleep_for(1ms);
    for (double x : {1.0, 2.0, 3.0})
        (void)sender.send({InputEvent::Move{x, x * 10, 1, 2}});
    (void)sender.send(key(HID_C, false));
    (void)sender.send({InputEvent::Move{4, 40, 1, 1}});
    (void)sender.send(key(HID_TAB, true));
    (void)sender.send({InputEvent::Move{5, 50, 1, 1}});
    closed.unlock();
    { auto gone = std::move(sender); }
    consumer.join();
    const std::vector<InputEvent> expected = {
        key(HID_C, true),   {InputEvent::Move{3, 30, 3, 6}},
        key(HID_C, false),  {InputEvent::Move{4, 40, 1, 1}},
        key(HID_TAB, true), {InputEvent::Move{5, 50, 1, 1}},
    };
    EXPECT_EQ(handled, expected);
}

// --- the order of the hand-back announcements ---

struct HandBack : InputFixture {};

TEST_F(HandBack, EnterWithoutTargetIsAnnouncedThenReleased) {
    auto state = daemon();
    on_capture_event(*state, enter());
    EXPECT_EQ(control_events(), (std::vector<std::string>{"away:", "back"}));
    EXPECT_TRUE(log.seen("→ teclado e mouse em  (Ctrl+Alt+Esc traz de volta)")) << log.all();
    on_capture_event(*state, leave());
    EXPECT_EQ(control_events(), (std::vector<std::string>{"back"}));
    EXPECT_EQ(state->controlling.get(), std::nullopt);
}

TEST_F(HandBack, FailedSendReleasesThenTheLeaveIsHandledOnce) {
    auto daemon_side = daemon();
    ScriptedPeer peer(daemon_side, ids[0]);
    // The controlling machine's target is the peer's end of that session.
    auto state = daemon();
    auto target = std::shared_ptr<channel::Channel>(&peer.channel(), [](auto*) {});
    state->active.set(target);
    on_capture_event(*state, enter());
    EXPECT_EQ(state->controlling.get(), std::optional<std::string>(daemon_side->identity.name));
    target->shutdown();
    on_capture_event(*state, move());
    on_capture_event(*state, leave());
    EXPECT_EQ(control_events(),
              (std::vector<std::string>{"away:" + daemon_side->identity.name, "back", "back"}));
    EXPECT_EQ(log.count("← teclado e mouse de volta"), 1u) << log.all();
}

// --- the controlled side ---

struct Controlled : InputFixture {
    StateRef state;
    void open(settings::Settings settings = placed(),
              std::optional<std::vector<input::Rect>> monitors = FULL_HD) {
        state = daemon(std::move(settings), std::move(monitors));
    }
    static settings::Settings placed() {
        return placed_with([](settings::Settings&) {});
    }
    template <class F>
    static settings::Settings placed_with(F change) {
        settings::Settings settings;
        change(settings);
        return settings;
    }
    void place(settings::Settings& settings, const identity::Identity& peer) {
        settings.placement[peer.public_key] = at(Edge::Left);
    }
};

TEST_F(Controlled, RefusedInputInjectsNothing) {
    struct Case {
        const char* what;
        bool placed;
        void (*change)(settings::Settings&);
        bool monitors;
        bool phone;
        std::vector<InputEvent> sent;
    };
    auto none = [](settings::Settings&) {};
    const std::vector<Case> cases = {
        {"Move before Enter", true, none, true, false, {move(), key(HID_C, true)}},
        {"Enter from an unplaced computer", false, none, true, false, {enter(), move(), leave()}},
        {"paused",
         true,
         [](settings::Settings& s) { s.paused = true; },
         true,
         false,
         {enter(), move()}},
        {"input off", true, [](settings::Settings& s) { s.input = false; }, true, false, {enter()}},
        {"super host",
         true,
         [](settings::Settings& s) { s.super_host = true; },
         true,
         false,
         {enter()}},
        {"no monitors", true, none, false, false, {enter(), move()}},
        {"a phone", true, none, true, true, {enter(), move()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        memory_platform().clear_records();
        auto peer_id = c.phone ? make("Fone", "ios") : ids[0];
        settings::Settings settings;
        if (c.placed)
            place(settings, peer_id);
        c.change(settings);
        open(settings, c.monitors ? std::optional(FULL_HD) : std::nullopt);
        ScriptedPeer peer(state, peer_id);
        send_all(peer, c.sent);
        (void)peer.barrier();
        EXPECT_TRUE(memory_platform().posted().empty());
        EXPECT_EQ(control_events(), std::vector<std::string>{});
        EXPECT_EQ(state->controlled_by.get(), std::nullopt);
    }
}

TEST_F(Controlled, EventRefusedWhileInjectingEndsControl) {
    settings::Settings settings;
    place(settings, ids[0]);
    open(settings);
    ScriptedPeer peer(state, ids[0]);
    send_all(peer, {enter(), key(HID_C, true)});
    (void)peer.barrier();
    EXPECT_EQ(state->controlled_by.get(), std::optional(ids[0].name));
    EXPECT_EQ(keys_posted(), (std::vector<Stroke>{{KEY_C, true}}));
    state->settings.with([](settings::Settings& s) { s.paused = true; });
    send_all(peer, {move()});
    (void)peer.barrier();
    EXPECT_EQ(keys_posted(), (std::vector<Stroke>{{KEY_C, true}, {KEY_C, false}}));
    EXPECT_EQ(control_events(), (std::vector<std::string>{"from:" + ids[0].name, "returned"}));
    EXPECT_EQ(state->controlled_by.get(), std::nullopt);
    EXPECT_TRUE(log.seen("→ teclado e mouse devolvidos a " + ids[0].name)) << log.all();
}

TEST_F(Controlled, SessionEndReleasesWhatIsHeld) {
    settings::Settings settings;
    place(settings, ids[0]);
    open(settings);
    {
        ScriptedPeer peer(state, ids[0]);
        send_all(peer, {enter(), key(HID_CTRL, true), {InputEvent::Button{0, true}}});
        (void)peer.barrier();
    }
    auto keys = keys_posted();
    EXPECT_EQ(keys, (std::vector<Stroke>{{CTRL, true}, {CTRL, false}}));
    auto posted = memory_platform().posted();
    auto* last = std::get_if<input::posted::Button>(&posted.back().kind);
    ASSERT_NE(last, nullptr);
    EXPECT_FALSE(last->down);
    EXPECT_EQ(state->injectors.load(), 0);
}

TEST_F(Controlled, KeysAreTranslatedByThePeersSystem) {
    struct Case {
        const char* what;
        std::optional<std::string> os;
        bool translate;
        std::vector<InputEvent> keys;
        std::vector<Stroke> injected;  // through the Leave
    };
    const std::vector<InputEvent> cmd_c = {key(HID_GUI, true), key(HID_C, true), key(HID_C, false),
                                           key(HID_GUI, false)};
    const std::vector<InputEvent> cmd_tab_tab = {key(HID_GUI, true), key(HID_TAB, true),
                                                 key(HID_TAB, false), key(HID_TAB, true),
                                                 key(HID_TAB, false)};
    const std::vector<InputEvent> ctrl_c = {key(HID_CTRL, true), key(HID_C, true),
                                            key(HID_C, false), key(HID_CTRL, false)};
    const std::vector<Case> cases = {
        {"Cmd+C",
         "macos",
         true,
         cmd_c,
         {{CTRL, true}, {KEY_C, true}, {KEY_C, false}, {CTRL, false}}},
        {"Cmd+Tab Tab, released by the Leave",
         "macos",
         true,
         cmd_tab_tab,
         // Command alone is Control until Tab makes it the switcher's Alt.
         {{CTRL, true},
          {CTRL, false},
          {ALT, true},
          {TAB, true},
          {TAB, false},
          {TAB, true},
          {TAB, false},
          {ALT, false}}},
        {"translation off",
         "macos",
         false,
         cmd_c,
         {{SUPER, true}, {KEY_C, true}, {KEY_C, false}, {SUPER, false}}},
        {"a Windows peer",
         "windows",
         true,
         ctrl_c,
         {{CTRL, true}, {KEY_C, true}, {KEY_C, false}, {CTRL, false}}},
        {"no reported system",
         std::nullopt,
         true,
         cmd_c,
         {{SUPER, true}, {KEY_C, true}, {KEY_C, false}, {SUPER, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        memory_platform().clear_records();
        settings::Settings settings;
        place(settings, ids[0]);
        settings.translate_shortcuts = c.translate;
        open(settings);
        ScriptedPeer peer(state, ids[0]);
        if (c.os) {
            peer.send(channel::Intro{"computer", *c.os});
            while (!std::holds_alternative<channel::PhoneScreens>(peer.next())) {
            }
        }
        send_all(peer, {enter()});
        send_all(peer, c.keys);
        send_all(peer, {leave()});
        (void)peer.barrier();
        EXPECT_EQ(keys_posted(), c.injected);
    }
}

// --- bad input from the controlling peer ---

TEST_F(Controlled, OutlandishValuesKeepTheSessionAndTheCursorOnScreen) {
    settings::Settings settings;
    place(settings, ids[0]);
    open(settings);
    ScriptedPeer peer(state, ids[0]);
    constexpr double HUGE_VALUE = 1e300;
    constexpr auto LOW = std::numeric_limits<std::int32_t>::min();
    constexpr auto HIGH = std::numeric_limits<std::int32_t>::max();
    send_all(peer, {{InputEvent::Enter{-HUGE_VALUE, HUGE_VALUE}},
                    {InputEvent::Move{HUGE_VALUE, -HUGE_VALUE, HUGE_VALUE, -HUGE_VALUE}},
                    {InputEvent::Button{255, true}},
                    {InputEvent::Button{255, false}},
                    key(255, true),
                    key(255, false),
                    {InputEvent::Scroll{LOW, HIGH}},
                    {InputEvent::Scroll{HIGH, LOW}}});
    for (int i = 0; i < 5000; ++i)
        peer.send(Input{{InputEvent::Move{double(i % 1920), 500, 1, 0}}});
    (void)peer.barrier();
    EXPECT_EQ(state->controlled_by.get(), std::optional(ids[0].name)) << "the session ended";
    for (const auto& posted : memory_platform().posted()) {
        if (auto* pointer = std::get_if<input::posted::Pointer>(&posted.kind)) {
            EXPECT_TRUE(pointer->x >= 0 && pointer->x < 1920 && pointer->y >= 0 &&
                        pointer->y < 1080)
                << pointer->x << ", " << pointer->y;
        }
    }
}

TEST_F(Controlled, UnreadableInputEndsTheSessionAndReleasesWhatIsHeld) {
    settings::Settings settings;
    place(settings, ids[0]);
    open(settings);
    ScriptedPeer peer(state, ids[0]);
    send_all(peer, {enter(), key(HID_CTRL, true)});
    (void)peer.barrier();
    auto forged = channel::serialize_msg(Input{key(HID_C, true)});
    ASSERT_TRUE(forged);
    const std::string hid = "\"hid\":6";
    auto at = forged->find(hid);
    ASSERT_NE(at, std::string::npos) << *forged;
    forged->replace(at, hid.size(), "\"hid\":600");
    ASSERT_TRUE(peer.channel().send_raw(
        channel::KIND_MSG,
        {reinterpret_cast<const std::uint8_t*>(forged->data()), forged->size()}));
    peer.join();
    EXPECT_TRUE(log.seen("desconectado de " + ids[0].name + ": " +
                         "invalid value: integer `600`, expected u8"))
        << log.all();
    EXPECT_EQ(keys_posted(), (std::vector<Stroke>{{CTRL, true}, {CTRL, false}}));
    EXPECT_EQ(state->controlled_by.get(), std::nullopt);
}

}  // namespace
}  // namespace kiv::daemon
