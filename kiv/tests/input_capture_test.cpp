// The capture state machine driven through the memory stand-in's tap, with an injected clock:
// crossing modes, the marker, keys, scroll, the drag flags and arming for a peer.
#include <gtest/gtest.h>

#include <thread>

#include "input/capture.hpp"
#include "input/memory_standin.hpp"
#include "support/input.hpp"
#include "support/scripted_peer.hpp"
#include "support/support.hpp"

namespace kiv::input {
namespace {

using namespace std::chrono_literals;
using capture::CaptureState;
using settings::Edge;
using settings::PassMode;

const Rect FULL_HD{0, 0, 1920, 1080};

TapEvent motion(double x, double y, std::int32_t dx, std::int32_t dy, Modifiers held = {}) {
    return {tap::Motion{x, y, dx, dy}, held};
}
TapEvent at_edge(std::int32_t dx, Modifiers held = {}) {
    return motion(1919, 540, dx, 0, held);
}
TapEvent button(tap::Which which, bool down, std::int64_t number = 0) {
    return {tap::Button{which, number, down}, {}};
}
TapEvent key(std::uint16_t code, std::optional<std::uint8_t> hid, bool down, Modifiers held = {}) {
    return {tap::Key{code, hid, down}, held};
}
TapEvent scroll(double dx, double dy) {
    return {tap::Scroll{dx, dy}, {}};
}

struct CaptureFixture : ::testing::Test {
    test::ScopedEnv scale{"KIV_MOUSE_SCALE", std::nullopt};
    capture::Capture capture;
    MemoryPlatform platform;
    std::optional<chan::Receiver<InputEvent>> events;

    CaptureFixture() {
        platform.set([](auto& s) {
            s.displays = Displays{{FULL_HD}, 0};
            s.now = Instant{} + 100s;
        });
    }

    void start() {
        events = capture.start(platform);
        ASSERT_TRUE(events);
    }
    void arm(PassMode mode, Edge edge = Edge::Right) {
        capture.set_peer(PeerSetup{std::nullopt, false, mode, edge, {FULL_HD}});
    }
    void engage() {
        arm(PassMode::Touch);
        ASSERT_EQ(platform.feed(at_edge(0)), Verdict::Swallow);
        ASSERT_EQ(drain().size(), 1u);
        platform.clear_records();
    }
    std::vector<InputEvent> drain() {
        std::vector<InputEvent> out;
        while (auto event = events->try_recv())
            out.push_back(std::move(*event));
        return out;
    }
    CaptureState snapshot() {
        std::optional<CaptureState> copy;
        capture.inspect([&](CaptureState& s) { copy.emplace(s); });
        return std::move(*copy);
    }
};

std::vector<InputEvent> events_of(std::initializer_list<InputEvent::Kind> kinds) {
    std::vector<InputEvent> out;
    for (const auto& kind : kinds)
        out.push_back({kind});
    return out;
}

TEST_F(CaptureFixture, NothingBeforeStartAndNoStateWithoutATap) {
    arm(PassMode::Touch);
    EXPECT_EQ(platform.feed(at_edge(10)), Verdict::Pass);
    platform.set([](auto& s) { s.can_tap = false; });
    EXPECT_FALSE(capture.start(platform));
    bool seen = false;
    capture.inspect([&](CaptureState&) { seen = true; });
    EXPECT_FALSE(seen);

    platform.set([](auto& s) { s.can_tap = true; });
    start();
    EXPECT_FALSE(snapshot().tracker);  // the set-up before the start was dropped
    EXPECT_EQ(platform.feed(at_edge(10)), Verdict::Pass);
}

struct ModeCase {
    const char* name;
    PassMode mode;
    std::vector<std::pair<std::int32_t, bool>> pushes;  // dx, Control held
    int crosses_at;                                     // index, or -1 for never
};

TEST_F(CaptureFixture, CrossingModesAsSequences) {
    start();
    std::vector<ModeCase> cases{
        {"push crosses on the fourth +10", PassMode::Push, {{10, 0}, {10, 0}, {10, 0}, {10, 0}}, 3},
        {"push reset by -5",
         PassMode::Push,
         {{10, 0}, {-5, 0}, {10, 0}, {-5, 0}, {10, 0}, {-5, 0}, {10, 0}, {-5, 0}, {10, 0}},
         -1},
        {"push kept by -3", PassMode::Push, {{20, 0}, {-3, 0}, {20, 0}}, 2},
        {"touch with no movement", PassMode::Touch, {{0, 0}}, 0},
        {"ctrl without Control", PassMode::Ctrl, {{10, 0}, {10, 0}, {10, 0}, {10, 0}, {10, 0}}, -1},
        {"ctrl with Control", PassMode::Ctrl, {{10, 0}, {0, 1}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture.set_peer(std::nullopt);
        arm(c.mode);
        drain();
        for (int i = 0; i < int(c.pushes.size()); ++i) {
            auto [dx, control] = c.pushes[i];
            auto verdict = platform.feed(at_edge(dx, {.control = control}));
            EXPECT_EQ(verdict, i == c.crosses_at ? Verdict::Swallow : Verdict::Pass) << i;
        }
        auto expected =
            c.crosses_at < 0 ? std::vector<InputEvent>{} : events_of({InputEvent::Enter{0, 540}});
        EXPECT_EQ(drain(), expected);
        EXPECT_EQ(snapshot().engaged, c.crosses_at >= 0);
    }
}

TEST_F(CaptureFixture, AFailedDetachRefusesTheCrossing) {
    start();
    arm(PassMode::Touch);
    platform.set([](auto& s) { s.can_detach = false; });
    EXPECT_EQ(platform.feed(at_edge(10)), Verdict::Pass);
    auto s = snapshot();
    EXPECT_FALSE(s.engaged);
    EXPECT_EQ(s.pressure, 0);
    EXPECT_TRUE(drain().empty());
    EXPECT_TRUE(platform.actions().empty());
}

TEST_F(CaptureFixture, MarkedEventsPassInEveryState) {
    std::vector<TapEvent> all{at_edge(50), button(tap::Which::Left, true), key(30, 0x04, true),
                              scroll(0, 5)};
    auto check = [&](const char* state) {
        SCOPED_TRACE(state);
        for (auto event : all) {
            event.marked = true;
            EXPECT_EQ(platform.feed(event), Verdict::Pass);
        }
        EXPECT_TRUE(drain().empty());
    };
    start();
    check("idle");
    arm(PassMode::Touch);
    check("armed");
    engage();
    check("engaged");
    EXPECT_TRUE(snapshot().engaged);
}

TEST_F(CaptureFixture, MovesWhileEngagedThenPushBackWarpsHome) {
    start();
    engage();
    EXPECT_EQ(platform.feed(motion(1919, 540, 8, 4)), Verdict::Swallow);
    EXPECT_EQ(drain(), events_of({InputEvent::Move{10, 545, 10, 5}}));
    platform.advance(400ms);
    EXPECT_EQ(platform.feed(motion(1919, 540, -20, 0)), Verdict::Swallow);
    EXPECT_EQ(drain(), events_of({InputEvent::Leave{}}));
    EXPECT_EQ(platform.actions(), (std::vector<Action>{action::Warp{1915, 545}, action::Attach{}}));
    EXPECT_FALSE(snapshot().engaged);
}

TEST_F(CaptureFixture, KeysHeldBeforeTheCrossingStayLocal) {
    start();
    arm(PassMode::Touch);
    EXPECT_EQ(platform.feed(key(42, 0xE1, true)), Verdict::Pass);  // Shift
    ASSERT_EQ(platform.feed(at_edge(0)), Verdict::Swallow);
    drain();
    EXPECT_EQ(platform.feed(key(42, 0xE1, true)), Verdict::Swallow);  // its auto-repeat
    EXPECT_EQ(platform.feed(key(42, 0xE1, false)), Verdict::Pass);
    EXPECT_EQ(platform.feed(key(30, 0x04, true)), Verdict::Swallow);
    EXPECT_EQ(platform.feed(key(30, 0x04, false)), Verdict::Swallow);
    EXPECT_EQ(drain(), events_of({InputEvent::Key{0x04, true}, InputEvent::Key{0x04, false}}));
}

TEST_F(CaptureFixture, KeysWhileEngaged) {
    start();
    engage();
    EXPECT_EQ(platform.feed(key(58, 0x39, true)), Verdict::Swallow);
    EXPECT_EQ(platform.feed(key(58, 0x39, false)), Verdict::Swallow);
    EXPECT_EQ(platform.feed(key(464, std::nullopt, true)), Verdict::Swallow);  // no usage
    EXPECT_EQ(drain(), events_of({InputEvent::Key{0x39, true}, InputEvent::Key{0x39, false}}));

    Modifiers control_alt{.control = true, .alt = true};
    EXPECT_EQ(platform.feed(key(1, 0x29, true, control_alt)), Verdict::Swallow);
    EXPECT_EQ(drain(), events_of({InputEvent::Leave{}}));
    EXPECT_EQ(platform.actions(), std::vector<Action>{action::Attach{}});
    EXPECT_FALSE(snapshot().engaged);
    EXPECT_EQ(platform.feed(key(1, 0x29, false, control_alt)), Verdict::Pass);
}

TEST_F(CaptureFixture, ScrollCarriesFractionsAndKeepsTheAxes) {
    start();
    EXPECT_EQ(platform.feed(scroll(0, 1)), Verdict::Pass);
    engage();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(platform.feed(scroll(0, 1)), Verdict::Swallow);
    platform.feed(scroll(-2, 0));
    platform.feed(scroll(0.2, 0));
    EXPECT_EQ(drain(), events_of({InputEvent::Scroll{0, 1}, InputEvent::Scroll{0, 2},
                                  InputEvent::Scroll{-3, 0}}));
}

TEST_F(CaptureFixture, ButtonsWhileEngaged) {
    start();
    engage();
    platform.feed(button(tap::Which::Right, true, 1));
    platform.feed(button(tap::Which::Other, true, 2));
    platform.feed(button(tap::Which::Other, true, 3));  // a side button: nothing
    EXPECT_EQ(drain(), events_of({InputEvent::Button{1, true}, InputEvent::Button{2, true}}));
}

TEST_F(CaptureFixture, AFileDragCrossesWithDragOutBeforeEnter) {
    start();
    arm(PassMode::Ctrl);  // the crossing mode plays no part in a drag
    platform.set([](auto& s) { s.drag.change_count = 5; });
    EXPECT_EQ(platform.feed(button(tap::Which::Left, true)), Verdict::Pass);
    for (int i = 0; i < 4; ++i)  // no file drag since the press: never crosses
        EXPECT_EQ(platform.feed(at_edge(10)), Verdict::Pass);
    EXPECT_EQ(snapshot().pressure, 0);

    platform.set([](auto& s) { s.drag = {6, {"/tmp/a.txt", "/tmp/b.txt"}}; });
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(platform.feed(at_edge(10)), Verdict::Pass);
    EXPECT_EQ(platform.feed(at_edge(10)), Verdict::Swallow);
    EXPECT_EQ(drain(), events_of({InputEvent::DragOut{{"/tmp/a.txt", "/tmp/b.txt"}},
                                  InputEvent::Enter{0, 540}}));
    EXPECT_TRUE(snapshot().drag_out);

    EXPECT_EQ(platform.feed(button(tap::Which::Left, false)), Verdict::Swallow);
    EXPECT_EQ(drain(), events_of({InputEvent::Button{0, false}}));
    auto s = snapshot();
    EXPECT_FALSE(s.drag_out);
    EXPECT_EQ(s.held, 0u);
    for (int i = 0; i < 200 && platform.actions().size() < 2; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(platform.actions(), (std::vector<Action>{action::Detach{}, action::EndDrag{}}));
}

TEST_F(CaptureFixture, PushedBackWithTheLeftButtonDownBringsTheDragBack) {
    start();
    engage();
    platform.feed(button(tap::Which::Left, true));
    platform.advance(1s);
    platform.feed(motion(1919, 540, -20, 0));
    EXPECT_EQ(drain(), events_of({InputEvent::Button{0, true}, InputEvent::DragBackAsk{},
                                  InputEvent::Leave{}}));
    auto s = snapshot();
    EXPECT_TRUE(s.drag_back_pending);
    EXPECT_EQ(s.held, 1u);
    EXPECT_EQ(platform.feed(button(tap::Which::Left, false)), Verdict::Pass);
    EXPECT_EQ(drain(), events_of({InputEvent::DragBackDrop{}}));
    EXPECT_EQ(snapshot().held, 0u);
}

TEST_F(CaptureFixture, ArmingWhileEngaged) {
    start();
    engage();
    platform.feed(motion(1919, 540, 400, 0));
    drain();
    // Same edge: control stays on and the virtual cursor stays where it was.
    capture.set_peer(PeerSetup{std::nullopt, false, PassMode::Touch, Edge::Right, {FULL_HD}});
    EXPECT_TRUE(snapshot().engaged);
    platform.feed(motion(1919, 540, 0, 0));
    EXPECT_EQ(drain(), events_of({InputEvent::Move{500, 540, 0, 0}}));

    // Another edge: exactly one Leave and the cursor re-attached where it stands.
    capture.set_peer(PeerSetup{std::nullopt, false, PassMode::Touch, Edge::Left, {FULL_HD}});
    EXPECT_EQ(drain(), events_of({InputEvent::Leave{}}));
    EXPECT_EQ(platform.actions(), std::vector<Action>{action::Attach{}});
    auto s = snapshot();
    EXPECT_FALSE(s.engaged);
    EXPECT_EQ(s.edge, Edge::Left);

    engage();
    capture.set_peer(std::nullopt);
    EXPECT_EQ(drain(), events_of({InputEvent::Leave{}}));
    EXPECT_FALSE(snapshot().tracker);
}

TEST_F(CaptureFixture, DebugLinesWhenAsked) {
    test::ScopedEnv debug("KIV_DEBUG", "");
    test::ScopedEnv scale_two("KIV_MOUSE_SCALE", "2");
    test::LogWatch log;
    start();
    capture.set_peer(PeerSetup{
        std::nullopt, false, PassMode::Touch, Edge::Left, {{0, 0, 800, 600}, {800, 0, 800, 600}}});
    EXPECT_TRUE(log.wait_for(
        "[debug] telas daqui: [Rect { x: 0, y: 0, w: 1920, h: 1080 }]; monitores de lá: "
        "[Rect { x: 0, y: 0, w: 800, h: 600 }, Rect { x: 800, y: 0, w: 800, h: 600 }]; borda "
        "Left; escala 2.00"))
        << log.all();
    platform.feed(motion(0, 300, -1, 0));
    EXPECT_TRUE(log.wait_for("[debug] atravessando: entra no outro dispositivo em (1599, 167)"))
        << log.all();
    capture.set_peer(std::nullopt);
    EXPECT_TRUE(log.wait_for("[debug] o dispositivo controlável saiu")) << log.all();
}

TEST(MouseScale, OnlyAFiniteNumberAboveZeroCounts) {
    std::vector<std::pair<std::optional<std::string>, double>> cases{
        {std::nullopt, 1.25}, {"2", 2},      {"0.5", 0.5}, {"abc", 1.25}, {"", 1.25},
        {"nan", 1.25},        {"inf", 1.25}, {"0", 1.25},  {"-1", 1.25},  {"2x", 1.25},
    };
    for (const auto& [text, scale] : cases) {
        test::ScopedEnv env("KIV_MOUSE_SCALE", text);
        EXPECT_EQ(mouse_scale(), scale) << text.value_or("(unset)");
    }
}

}  // namespace
}  // namespace kiv::input
