// Monitor geometry, controllability, crossing windows and the cursor tracker, on the memory
// stand-in with an injected clock.
#include <gtest/gtest.h>

#include "input/geometry.hpp"
#include "input/memory_standin.hpp"
#include "input/tracker.hpp"
#include "support/support.hpp"

namespace kiv::input {
namespace {

using namespace std::chrono_literals;
using settings::Edge;

const Rect FULL_HD{0, 0, 1920, 1080};
const Rect QHD{0, 0, 2560, 1440};

MemoryPlatform with_displays(std::vector<Rect> rects, std::size_t main = 0) {
    MemoryPlatform::Settings settings;
    settings.displays = Displays{std::move(rects), main};
    return MemoryPlatform(std::move(settings));
}

TEST(MonitorNumbers, MainDisplayFirstThenSystemOrderElsePosition) {
    auto platform = with_displays({{1920, 0, 1280, 1024}, FULL_HD}, 1);
    auto local = local_monitors(platform);
    EXPECT_EQ(monitor_numbers(platform, local), (std::vector<std::uint32_t>{2, 1}));
    std::vector<Rect> given{FULL_HD, {1920, 0, 1280, 1024}, {5, 5, 5, 5}};
    EXPECT_EQ(monitor_numbers(platform, given), (std::vector<std::uint32_t>{1, 2, 3}));

    platform.set([](auto& s) { s.displays.reset(); });
    EXPECT_TRUE(local_monitors(platform).empty());
    EXPECT_EQ(monitor_numbers(platform, given), (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST(MonitorNumbers, SeesAtMostSixteenDisplays) {
    std::vector<Rect> many;
    for (int i = 0; i < 20; ++i)
        many.push_back({i * 100, 0, 100, 100});
    auto platform = with_displays(many);
    EXPECT_EQ(local_monitors(platform).size(), MAX_DISPLAYS);
    EXPECT_EQ(monitor_numbers(platform, {many[18]}), (std::vector<std::uint32_t>{1}));
}

TEST(ControllableScreen, RefusesWithoutInputWithoutDisplaysAndWhenUnusable) {
    auto platform = with_displays({FULL_HD});
    EXPECT_EQ(controllable_screen(platform), std::vector<Rect>{FULL_HD});
    {
        test::ScopedEnv no_input("KIV_NO_INPUT", "");
        EXPECT_FALSE(controllable_screen(platform));
    }
    // Each change is logged once, however often the state is asked: the refusal, the return.
    auto events = kiv::events::subscribe();
    auto logged = [&] { return test::logged_lines(events); };
    using Lines = std::vector<std::string>;
    platform.set([](auto& s) { s.unusable = "sem permissão"; });
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(controllable_screen(platform));
    EXPECT_EQ(platform.reasons_logged(), 1u);
    EXPECT_EQ(logged(), Lines{"sem permissão"});
    platform.set([](auto& s) { s.unusable.reset(); });
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(controllable_screen(platform), std::vector<Rect>{FULL_HD});
    EXPECT_EQ(logged(), Lines{"teclado e mouse disponíveis de novo"});
    platform.set([](auto& s) { s.unusable = "sem permissão"; });
    EXPECT_FALSE(controllable_screen(platform));
    EXPECT_FALSE(controllable_screen(platform));
    EXPECT_EQ(platform.reasons_logged(), 2u);
    EXPECT_EQ(logged(), Lines{"sem permissão"});

    auto empty = with_displays({});
    EXPECT_FALSE(controllable_screen(empty));
    empty.set([](auto& s) { s.displays.reset(); });
    EXPECT_FALSE(controllable_screen(empty));
}

TEST(Conversions, SaturateAndTreatNotANumberAsZero) {
    EXPECT_EQ(rect_from_floats(1.9, -1.9, 1e300, -1e300), (Rect{1, -1, INT32_MAX, INT32_MIN}));
    EXPECT_EQ(rect_from_floats(NAN, INFINITY, -INFINITY, 2.5), (Rect{0, INT32_MAX, INT32_MIN, 2}));
    EXPECT_EQ(round_i32(2.5), 3);
    EXPECT_EQ(round_i32(-2.5), -3);
    EXPECT_EQ(floor_i32(-0.5), -1);
    EXPECT_EQ(saturate_i32(std::int64_t(1) << 40), INT32_MAX);
}

struct WindowCase {
    const char* name;
    std::vector<Rect> local, remote;
    Edge edge;
    double offset;
    std::optional<PlacementXY> xy;
    std::optional<Window> expected;
};

TEST(WindowFor, PlacesThePeerGroupAndItsCrossingRange) {
    const Rect peer{0, 0, 1280, 1024};
    std::vector<WindowCase> cases{
        {"right, same size",
         {FULL_HD},
         {FULL_HD},
         Edge::Right,
         0.5,
         {},
         Window{1943.04, 0, 0, 1079}},
        {"left", {FULL_HD}, {peer}, Edge::Left, 0.5, {}, Window{-1303.04, 28, 28, 1051}},
        {"right", {FULL_HD}, {peer}, Edge::Right, 0.5, {}, Window{1943.04, 28, 28, 1051}},
        {"top", {FULL_HD}, {peer}, Edge::Top, 0.5, {}, Window{320, -1047.04, 320, 1599}},
        {"bottom", {FULL_HD}, {peer}, Edge::Bottom, 0.5, {}, Window{320, 1103.04, 320, 1599}},
        {"xy",
         {FULL_HD},
         {peer},
         Edge::Right,
         0.5,
         PlacementXY{1, 0.25},
         Window{1920, 270, 270, 1079}},
        // 10 points of overlap: 150 points centred on the peer group, kept inside [0, 1000].
        {"short",
         {{0, 0, 1000, 1000}},
         {{0, 0, 1000, 1000}},
         Edge::Right,
         0,
         PlacementXY{1, 0.99},
         Window{1000, 990, 850, 999}},
        {"no peer", {FULL_HD}, {}, Edge::Right, 0.5, {}, std::nullopt},
        {"no local", {}, {peer}, Edge::Right, 0.5, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = window_for(c.local, c.remote, c.edge, c.offset, c.xy);
        ASSERT_EQ(window.has_value(), c.expected.has_value());
        if (!window)
            continue;
        EXPECT_NEAR(window->x, c.expected->x, 1e-9);
        EXPECT_NEAR(window->y, c.expected->y, 1e-9);
        EXPECT_EQ(window->lo, c.expected->lo);
        EXPECT_EQ(window->hi, c.expected->hi);
    }
}

const Instant T0 = Instant{} + 10s;

Tracker tracker(Edge edge, std::vector<Rect> local, std::vector<Rect> remote, double scale = 1) {
    return Tracker::with_peer(edge, std::move(local), std::move(remote), scale, T0);
}

TEST(Tracker, DropsThinMonitorsAndKeepsTheBoundingBoxInclusive) {
    auto t = tracker(Edge::Right, {FULL_HD}, {{0, 0, 1, 1000}});
    EXPECT_EQ(t.remote, std::vector<Rect>{(Rect{0, 0, 2, 2})});
    auto two = tracker(Edge::Right, {}, {{-100, 0, 100, 50}, {0, 0, 200, 300}});
    EXPECT_EQ(two.crossing, (Rect{0, 0, 1, 1}));
    EXPECT_EQ(std::tie(two.min_x, two.min_y, two.max_x, two.max_y),
              std::make_tuple(-100.0, 0.0, 199.0, 299.0));
}

TEST(Tracker, EntersOnlyAtTheEdgeAndMapsAlongIt) {
    auto t = tracker(Edge::Right, {FULL_HD}, {QHD});
    auto entry = t.try_enter(1919, 540, T0 + 1s);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->x, 0);
    EXPECT_NEAR(entry->y, 540.0 / 1079 * 1439, 1e-9);
    EXPECT_EQ(t.entered, T0 + 1s);
    EXPECT_FALSE(t.try_enter(1918, 540, T0));
    EXPECT_TRUE(t.try_enter(5000, 540, T0));  // beyond the edge counts as at it
}

TEST(Tracker, KeepsClearOfCornersWhenAsked) {
    auto t = tracker(Edge::Right, {FULL_HD}, {QHD});
    t.corners = true;
    for (auto [y, enters] : {std::pair{47, false}, {48, true}, {1031, true}, {1032, false}})
        EXPECT_EQ(t.try_enter(1919, y, T0).has_value(), enters) << y;
}

TEST(Tracker, NeverCrossesWhereAnotherLocalMonitorLies) {
    auto t = tracker(Edge::Right, {FULL_HD, {1920, 0, 1920, 1080}}, {QHD});
    EXPECT_FALSE(t.try_enter(1919, 540, T0));
    EXPECT_TRUE(t.try_enter(3839, 540, T0));
    EXPECT_EQ(t.crossing, (Rect{1920, 0, 1920, 1080}));
}

TEST(Tracker, EntersOnlyInsideTheWindowAndMapsAtOneToOne) {
    auto t = tracker(Edge::Left, {FULL_HD}, {QHD});
    t.window = Window{-2583.04, 100, 200, 800};
    EXPECT_FALSE(t.try_enter(0, 100, T0));
    auto entry = t.try_enter(0, 500, T0);
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry, (EntryPoint{2559, 400}));
}

Step::Leave leave_of(const Step& step) {
    auto* leave = std::get_if<Step::Leave>(&step.kind);
    EXPECT_TRUE(leave);
    return leave ? *leave : Step::Leave{};
}

bool is_move(const Step& step) {
    return std::holds_alternative<Step::Move>(step.kind);
}

TEST(Tracker, LeavesAfterTheGraceWhenPushedHome) {
    auto t = tracker(Edge::Left, {FULL_HD}, {QHD}, 1.25);
    ASSERT_TRUE(t.try_enter(0, 540, T0));
    EXPECT_EQ(t.x, 2559);
    EXPECT_EQ(t.advance(20, 0, T0 + 100ms), (Step{Step::Move{2559, t.y, 25, 0}}));
    EXPECT_EQ(t.push, 0);
    auto leave = leave_of(t.advance(10, 0, T0 + 400ms));
    EXPECT_EQ(t.push, 12.5);
    EXPECT_EQ(leave.x, 4);
    EXPECT_EQ(leave.y, 540);
}

TEST(Tracker, MovementWithoutPushOrAnEarlierClockForgetsThePush) {
    auto t = tracker(Edge::Left, {FULL_HD}, {QHD});
    ASSERT_TRUE(t.try_enter(0, 540, T0));
    EXPECT_TRUE(is_move(t.advance(8, 0, T0 + 400ms)));
    EXPECT_TRUE(is_move(t.advance(0, 5, T0 + 410ms)));
    EXPECT_TRUE(is_move(t.advance(8, 0, T0 + 420ms)));
    EXPECT_EQ(t.push, 8);
    EXPECT_TRUE(is_move(t.advance(8, 0, T0 - 1s)));
    EXPECT_EQ(t.push, 0);
}

TEST(Tracker, ReappearsInsideTheMonitorCrossedWithOrWithoutWindow) {
    auto t = tracker(Edge::Right, {FULL_HD}, {QHD});
    ASSERT_TRUE(t.try_enter(1919, 1079, T0));
    auto bottom_right = leave_of(t.advance(-20, 0, T0 + 1s));
    EXPECT_EQ(bottom_right, (Step::Leave{1915, 1079}));

    auto w = tracker(Edge::Top, {FULL_HD}, {QHD});
    w.window = Window{100, -1500, 0, 1919};
    ASSERT_TRUE(w.try_enter(600, 0, T0));
    EXPECT_EQ(w.x, 500);
    EXPECT_EQ(leave_of(w.advance(0, 20, T0 + 1s)), (Step::Leave{600, 4}));
}

TEST(Tracker, SlidesAlongTheBordersOfAnLShapedPeer) {
    auto t = tracker(Edge::Right, {FULL_HD}, {{0, 0, 1000, 1000}, {1000, 500, 1000, 500}});
    t.x = 900;
    t.y = 100;
    EXPECT_EQ(t.advance(200, 200, T0), (Step{Step::Move{999, 300, 200, 200}}));
    EXPECT_EQ(t.advance(200, 300, T0), (Step{Step::Move{1199, 600, 200, 300}}));
}

TEST(Tracker, CarriesTheStayIntoNewMonitors) {
    auto old = tracker(Edge::Right, {FULL_HD}, {QHD});
    ASSERT_TRUE(old.try_enter(1919, 540, T0));
    old.x = 2000;
    old.push = 5;
    auto fresh = tracker(Edge::Right, {FULL_HD}, {FULL_HD});
    fresh.carry_from(old);
    EXPECT_EQ(fresh.x, 1919);
    EXPECT_EQ(fresh.y, old.y);
    EXPECT_EQ(fresh.push, 5);
    EXPECT_EQ(fresh.entered, T0);
}

TEST(CrossingSegments, FollowEachMonitorsOwnFreeEdge) {
    // Side by side, the right one shorter: the bottom of the group is two lines, and the shared
    // edge is free only below the shorter one.
    std::vector<Rect> local{FULL_HD, {1920, 0, 1280, 1024}};
    EXPECT_EQ(tracker(Edge::Bottom, local, {QHD}).crossing_segments(),
              (std::vector<EdgeSegment>{{0, 1080, 1920, 1080, Edge::Bottom},
                                        {1920, 1024, 3200, 1024, Edge::Bottom}}));
    EXPECT_EQ(tracker(Edge::Right, local, {QHD}).crossing_segments(),
              (std::vector<EdgeSegment>{{1920, 1024, 1920, 1080, Edge::Right},
                                        {3200, 0, 3200, 1024, Edge::Right}}));
    EXPECT_EQ(tracker(Edge::Left, local, {QHD}).crossing_segments(),
              (std::vector<EdgeSegment>{{0, 0, 0, 1080, Edge::Left}}));
}

// Every pixel of every monitor's edge crosses exactly when it lies on a segment.
TEST(CrossingSegments, CoverExactlyThePixelsThatCross) {
    const std::vector<std::vector<Rect>> layouts{
        {FULL_HD, {1920, 0, 1280, 1024}},
        {FULL_HD, {500, 1080, 1920, 1080}},
        {FULL_HD, {1920, 300, 1920, 1080}, {-1280, 700, 1280, 1024}},
    };
    for (const auto& local : layouts)
        for (Edge edge : {Edge::Left, Edge::Right, Edge::Top, Edge::Bottom})
            for (bool corners : {false, true})
                for (bool windowed : {false, true}) {
                    auto t = tracker(edge, local, {QHD});
                    t.corners = corners;
                    if (windowed)
                        t.window = Window{0, 0, 200, 1500};
                    auto segments = t.crossing_segments();
                    for (const auto& m : local) {
                        bool vertical = along_y(edge);
                        std::int32_t line = edge == Edge::Left    ? m.x
                                            : edge == Edge::Top   ? m.y
                                            : edge == Edge::Right ? m.x + m.w
                                                                  : m.y + m.h;
                        std::int32_t inside =
                            edge == Edge::Right || edge == Edge::Bottom ? line - 1 : line;
                        std::int32_t start = vertical ? m.y : m.x;
                        for (std::int32_t along = start; along < start + (vertical ? m.h : m.w);
                             ++along) {
                            bool on_segment = std::ranges::any_of(segments, [&](auto& s) {
                                return vertical ? s.x1 == line && s.y1 <= along && along < s.y2
                                                : s.y1 == line && s.x1 <= along && along < s.x2;
                            });
                            auto entry = vertical ? t.try_enter(inside, along, T0)
                                                  : t.try_enter(along, inside, T0);
                            ASSERT_EQ(entry.has_value(), on_segment)
                                << settings::name_of(edge) << " corners " << corners << " window "
                                << windowed << " at " << along;
                        }
                    }
                }
}

}  // namespace
}  // namespace kiv::input
