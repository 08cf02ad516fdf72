// What the GNOME Shell extension reports, decoded from its records and turned into tap events,
// driving the real capture state machine on the memory stand-in: pushes at the edge (none made by
// a pointer move of this program's own; with the left button held: drags), keys as evdev codes,
// buttons, wheel notches and motion.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>

#include "gnome/extension.hpp"
#include "input/capture.hpp"
#include "input/gnome/tap.hpp"
#include "input/memory_standin.hpp"
#include "support/support.hpp"

namespace kiv::input::gnome {
namespace {

using namespace std::chrono_literals;
using kiv::gnome::shell::Input;
using kiv::gnome::shell::Push;
using settings::Edge;
using Kind = Input::Kind;

const Rect FULL_HD{0, 0, 1920, 1080};
const Instant T0 = Instant{} + 100s;

struct ShellCapture : ::testing::Test {
    test::ScopedEnv scale{"KIV_MOUSE_SCALE", "1"};
    capture::Capture capture;
    MemoryPlatform platform;
    std::shared_ptr<OwnMoves> own_moves = std::make_shared<OwnMoves>();
    ShellEvents shell{own_moves};
    std::optional<chan::Receiver<InputEvent>> events;

    ShellCapture() {
        platform.set([](auto& s) {
            s.displays = Displays{{FULL_HD, {1920, 0, 1280, 1024}}, 0};
            s.now = T0;
        });
        events = capture.start(platform);
        capture.set_peer(
            PeerSetup{std::nullopt, false, settings::PassMode::Push, Edge::Bottom, {FULL_HD}});
    }
    void push(double distance, std::chrono::milliseconds after = 10ms, bool left_held = false) {
        platform.advance(after);
        for (const auto& event :
             shell.on_push({Edge::Bottom, 700, 1079, distance, left_held}, platform.now()))
            platform.feed(event);
    }
    void held_push(double distance) { push(distance, 10ms, true); }
    void input(Input given) {
        if (auto event = shell.on_input(given))
            platform.feed(*event);
    }
    void engage() {
        push(40);
        ASSERT_EQ(drain().size(), 1u);
        shell.grabbed();
    }
    std::vector<InputEvent> drain() {
        std::vector<InputEvent> out;
        while (auto event = events->try_recv())
            out.push_back(std::move(*event));
        return out;
    }
};

std::vector<InputEvent> events_of(std::initializer_list<InputEvent::Kind> kinds) {
    std::vector<InputEvent> out;
    for (const auto& kind : kinds)
        out.push_back(InputEvent{kind});
    return out;
}

TEST_F(ShellCapture, ArmingRegistersEachMonitorsFreeEdgeAndDisarmingNone) {
    EXPECT_EQ(platform.crossing_edges(),
              (std::vector<EdgeSegment>{{0, 1080, 1920, 1080, Edge::Bottom},
                                        {1920, 1024, 3200, 1024, Edge::Bottom}}));
    capture.set_peer(std::nullopt);
    EXPECT_TRUE(platform.crossing_edges().empty());
}

TEST_F(ShellCapture, APushMadeByAMovePostedHereNeverCrosses) {
    // A pointer brought in from another computer jumps to the edge it came through.
    own_moves->moved(platform.now());
    push(210);
    EXPECT_TRUE(drain().empty());
    platform.advance(OWN_MOVE_ECHO);
    push(40);
    EXPECT_EQ(drain().size(), 1u);
}

TEST_F(ShellCapture, PushesCrossOnceEnoughGatheredWithoutAPause) {
    push(15.5);
    push(15.5);
    EXPECT_TRUE(drain().empty());
    push(15, PUSH_PAUSE + 1ms);  // the pointer left the edge meanwhile: starts again
    push(15);
    EXPECT_TRUE(drain().empty());
    push(10);
    auto crossed = drain();
    ASSERT_EQ(crossed.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<InputEvent::Enter>(crossed[0].kind));
    EXPECT_EQ(platform.actions(), std::vector<Action>{action::Detach{}});
}

TEST_F(ShellCapture, KeysByTheirCodesAndControlAltEscapeComesBack) {
    engage();
    input({Kind::Key, 30, true});  // A
    input({Kind::Key, 30, false});
    input({Kind::Key, 125, true});  // Super, alone
    input({Kind::Key, 125, false});
    EXPECT_EQ(drain(), events_of({InputEvent::Key{0x04, true}, InputEvent::Key{0x04, false},
                                  InputEvent::Key{0xE3, true}, InputEvent::Key{0xE3, false}}));
    input({Kind::Key, 29, true});
    input({Kind::Key, 56, true});
    input({Kind::Key, 1, true});
    EXPECT_EQ(drain(), events_of({InputEvent::Key{0xE0, true}, InputEvent::Key{0xE2, true},
                                  InputEvent::Leave{}}));
}

TEST_F(ShellCapture, ButtonsWheelNotchesAndMotionFractions) {
    engage();
    for (std::uint32_t code : {272u, 273u, 274u, 275u, 276u, 300u})
        input({Kind::Button, code, true});
    EXPECT_EQ(drain(), events_of({InputEvent::Button{0, true}, InputEvent::Button{1, true},
                                  InputEvent::Button{2, true}}));

    input({Kind::Scroll, 0, false, 0, 1});  // one notch down
    input({Kind::Scroll, 0, false, -1, 0});
    input({Kind::Scroll, 0, false, 0, -0.5});
    input({Kind::Scroll, 0, false, 0, -0.5});
    EXPECT_EQ(drain(), events_of({InputEvent::Scroll{0, -120}, InputEvent::Scroll{-120, 0},
                                  InputEvent::Scroll{0, 60}, InputEvent::Scroll{0, 60}}));

    platform.advance(1s);
    input({Kind::Motion, 0, false, 0.5, 2.5});
    input({Kind::Motion, 0, false, 0.5, 2.5});
    auto moved = drain();
    ASSERT_EQ(moved.size(), 2u);
    auto first = std::get<InputEvent::Move>(moved[0].kind);
    auto second = std::get<InputEvent::Move>(moved[1].kind);
    EXPECT_EQ(std::tie(first.dx, first.dy), std::make_tuple(0.0, 2.0));
    EXPECT_EQ(std::tie(second.dx, second.dy), std::make_tuple(1.0, 3.0));
}

// The shell shows the left button only with each push, long after it went down: a drag of files
// begun in the meantime crosses with them, a push with the button held and no files does not,
// and a button let go unseen frees the edge again.
TEST_F(ShellCapture, HeldPushesCrossWithTheFilesOfTheDragUnderWay) {
    platform.set([](auto& s) { s.drag.change_count = 3; });  // earlier drags, over since
    for (int i = 0; i < 4; ++i)                              // enough to cross, but no files
        held_push(10);
    EXPECT_TRUE(drain().empty());
    EXPECT_TRUE(platform.actions().empty());

    platform.set([](auto& s) { s.drag = {4, {"/tmp/a.txt"}}; });
    for (int i = 0; i < 4; ++i)
        held_push(10);
    auto crossed = drain();
    ASSERT_EQ(crossed.size(), 2u);
    EXPECT_EQ(crossed[0], InputEvent{InputEvent::DragOut{{"/tmp/a.txt"}}});
    EXPECT_TRUE(std::holds_alternative<InputEvent::Enter>(crossed[1].kind));
    EXPECT_EQ(platform.actions(), std::vector<Action>{action::Detach{}});
    shell.grabbed();
    input({Kind::Button, 272, false});  // dropped on the other computer
    EXPECT_EQ(drain(), events_of({InputEvent::Button{0, false}}));
    for (int i = 0; i < 200 && platform.actions().size() < 2; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(platform.actions(), (std::vector<Action>{action::Detach{}, action::EndDrag{}}));
}

TEST_F(ShellCapture, AButtonLetGoUnseenAfterADragBackDropsNothingAndFreesTheEdge) {
    engage();
    input({Kind::Button, 272, true});
    platform.advance(1s);
    input({Kind::Motion, 0, false, 0, -30});  // back over the edge with the button held
    EXPECT_EQ(drain(), events_of({InputEvent::Button{0, true}, InputEvent::DragBackAsk{},
                                  InputEvent::Leave{}}));
    push(20, 1s);  // let go somewhere here meanwhile
    push(20);
    auto crossed = drain();
    ASSERT_EQ(crossed.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<InputEvent::Enter>(crossed[0].kind));
}

// Control+Alt+Escape puts the pointer back where it crossed, on the screen: not onto the barrier
// of a right or bottom edge, which lies just beyond it and would take the push for a new one.
TEST(ShellEvents, ComeBackToThePixelInsideTheEdgePushed) {
    struct Case {
        Push push;
        std::pair<std::int32_t, std::int32_t> inside;
    };
    for (const auto& c :
         {Case{{Edge::Right, 1920, 540.5, 5}, {1919, 540}},
          Case{{Edge::Bottom, 700.5, 1080, 5}, {700, 1079}},
          Case{{Edge::Left, 0, 300.5, 5}, {0, 300}}, Case{{Edge::Top, 10, 0, 5}, {10, 0}}}) {
        ShellEvents shell;
        (void)shell.on_push(c.push, T0);
        EXPECT_EQ(shell.crossed_at(), c.inside) << settings::debug_text(c.push.edge);
    }
}

// One record as the extension writes it: what, three unsigned fields, three floats, little-endian.
std::vector<std::byte> record_of(std::uint32_t what, std::array<std::uint32_t, 3> whole,
                                 std::array<double, 3> real = {}) {
    std::vector<std::byte> bytes(kiv::gnome::shell::RECORD_BYTES);
    auto put = [&](std::size_t at, auto value) {
        static_assert(std::endian::native == std::endian::little);
        std::memcpy(bytes.data() + at, &value, sizeof value);
    };
    put(0, what);
    for (std::size_t i = 0; i < 3; ++i) {
        put(4 + 4 * i, whole[i]);
        put(16 + 8 * i, real[i]);
    }
    return bytes;
}

TEST(ShellRecords, DecodesKnownShapesOnly) {
    using kiv::gnome::shell::decode;
    using kiv::gnome::shell::Released;
    auto cut = record_of(1, {1, 30, 1});
    cut.pop_back();
    struct Case {
        std::vector<std::byte> record;
        std::optional<kiv::gnome::shell::Event> expected;
    };
    const std::vector<Case> cases{
        {record_of(0, {3, 0, 1}, {10.5, 1079, 4}), Push{Edge::Bottom, 10.5, 1079, 4, true}},
        {record_of(0, {4, 0, 0}, {0, 0, 1}), std::nullopt},
        {record_of(1, {1, 30, 1}), Input{Kind::Key, 30, true}},
        {record_of(1, {0, 0, 0}, {5, -3, 0}), Input{Kind::Motion, 0, false, 5, -3}},
        {record_of(1, {9, 30, 1}), std::nullopt},
        {cut, std::nullopt},
        {record_of(2, {0, 0, 0}), Released{"disabled"}},
        {record_of(2, {1, 0, 0}), Released{"escape"}},
        {record_of(2, {2, 0, 0}), Released{"unconfirmed"}},
        {record_of(2, {3, 0, 0}), std::nullopt},
        {record_of(3, {0, 0, 0}), kiv::gnome::shell::LeftLetGo{}},
        {record_of(4, {0, 0, 0}), std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(decode(cases[i].record), cases[i].expected) << "case " << i;
}

}  // namespace
}  // namespace kiv::input::gnome
