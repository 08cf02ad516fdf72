// Values peers control, at their limits: `Screen` rectangles reach the tracker and the crossing
// window, `Input` events reach the injector and the translator. Everything must give defined,
// bounded results (this file runs under the ASan+UBSan build too).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "input/capture.hpp"
#include "input/inject.hpp"
#include "input/memory_standin.hpp"
#include "input/shortcuts.hpp"
#include "json/record.hpp"

namespace kiv::input {
namespace {

using namespace std::chrono_literals;
using settings::Edge;

constexpr std::int32_t LOW = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t HIGH = std::numeric_limits<std::int32_t>::max();

const std::vector<std::vector<Rect>> HOSTILE_MONITORS{
    {{HIGH, HIGH, HIGH, HIGH}},
    {{LOW, LOW, HIGH, HIGH}, {HIGH, LOW, HIGH, HIGH}},
    {{LOW, LOW, -5, -5}, {0, 0, LOW, LOW}},
    {{0, 0, HIGH, 1}, {LOW, HIGH, 2, HIGH}},
    {{-100, -100, 50, 50}, {LOW, 0, HIGH, 3}},
};

const std::vector<std::int32_t> HOSTILE_DELTAS{0, 1, -1, HIGH, LOW, 1000000};

bool finite(double v) {
    return std::isfinite(v);
}

TEST(BadInput, TrackerStaysFiniteOnHostileMonitors) {
    const std::vector<Rect> local{{0, 0, 1920, 1080}};
    auto t0 = Instant{} + 1s;
    for (const auto& remote : HOSTILE_MONITORS) {
        for (auto edge : {Edge::Left, Edge::Right, Edge::Top, Edge::Bottom}) {
            auto t = Tracker::with_peer(edge, local, remote, 1e6, t0);
            t.corners = true;
            t.window = window_for(local, remote, edge, 0.5, std::nullopt);
            for (auto [x, y] : {std::pair{0, 0}, {1919, 540}, {960, 1079}, {LOW, HIGH}}) {
                if (auto entry = t.try_enter(x, y, t0)) {
                    EXPECT_TRUE(finite(entry->x) && finite(entry->y));
                }
            }
            for (auto dx : HOSTILE_DELTAS) {
                for (auto dy : HOSTILE_DELTAS) {
                    auto step = t.advance(dx, dy, t0 + 1s);
                    if (auto* move = std::get_if<Step::Move>(&step.kind)) {
                        EXPECT_TRUE(finite(move->x) && finite(move->y));
                    }
                    EXPECT_TRUE(finite(t.x) && finite(t.y) && finite(t.push));
                }
            }
        }
    }
}

TEST(BadInput, WindowForSaturatesItsRange) {
    const std::vector<Rect> local{{0, 0, 1920, 1080}};
    for (const auto& remote : HOSTILE_MONITORS) {
        for (auto edge : {Edge::Left, Edge::Right, Edge::Top, Edge::Bottom}) {
            for (auto xy :
                 {std::optional<PlacementXY>{}, std::optional<PlacementXY>{{1e300, -1e300}},
                  std::optional<PlacementXY>{{NAN, NAN}}}) {
                auto window = window_for(local, remote, edge, 1e300, xy);
                ASSERT_TRUE(window);
                EXPECT_LE(window->lo, window->hi + 1);
            }
        }
    }
}

TEST(BadInput, CaptureArmedWithHostileMonitors) {
    capture::Capture capture;
    MemoryPlatform platform;
    platform.set([](auto& s) { s.displays = Displays{{{0, 0, 1920, 1080}}, 0}; });
    auto events = capture.start(platform);
    ASSERT_TRUE(events);
    for (const auto& remote : HOSTILE_MONITORS) {
        capture.set_peer(
            PeerSetup{std::nullopt, false, settings::PassMode::Touch, Edge::Right, remote});
        platform.feed({tap::Motion{1919, 540, 5, 0}, {}});
        for (auto dx : HOSTILE_DELTAS)
            platform.feed({tap::Motion{1e300, -1e300, dx, dx}, {}});
        platform.feed({tap::Scroll{1e300, -1e300}, {}});
        platform.feed({tap::Scroll{INFINITY, NAN}, {}});
    }
    while (auto event = events->try_recv()) {
        if (auto* move = std::get_if<InputEvent::Move>(&event->kind)) {
            EXPECT_TRUE(finite(move->x) && finite(move->y));
        }
        // Every event the capture makes can be written for the wire.
        EXPECT_TRUE(json::encode(*event));
    }
}

TEST(BadInput, InjectorTakesEveryValueAPeerCanSend) {
    MemoryPlatform platform;
    auto injector = Injector::create(platform);
    ASSERT_TRUE(injector);
    const double huge = 1e300;
    for (auto [x, y] : {std::pair{huge, -huge}, {-huge, huge}, {INFINITY, -INFINITY}}) {
        injector->handle({InputEvent::Enter{x, y}});
        injector->handle({InputEvent::Move{x, y, x, y}});
        injector->handle({InputEvent::Button{0, true}});
        injector->handle({InputEvent::Button{0, false}});
    }
    for (int b = 0; b <= 255; ++b)
        injector->handle({InputEvent::Button{std::uint8_t(b), true}});
    for (int hid = 0; hid <= 255; ++hid)
        injector->handle({InputEvent::Key{std::uint8_t(hid), true}});
    for (auto [dx, dy] : {std::pair{HIGH, LOW}, {LOW, HIGH}, {HIGH, HIGH}, {LOW, LOW}})
        injector->handle({InputEvent::Scroll{dx, dy}});
    injector->handle({InputEvent::Leave{}});
    for (const auto& posted : platform.posted()) {
        if (auto* pointer = std::get_if<posted::Pointer>(&posted.kind)) {
            EXPECT_TRUE(pointer->dx == HIGH || pointer->dx == LOW || pointer->dx == 0);
        }
    }
    EXPECT_EQ(injector->buttons, (std::array<bool, 3>{}));
}

TEST(BadInput, TranslatorTakesEveryUsage) {
    for (auto [from, to] : {std::pair{shortcuts::WINDOWS, shortcuts::MACOS},
                            {shortcuts::MACOS, shortcuts::WINDOWS}}) {
        shortcuts::Translator t(from, to);
        std::size_t produced = 0;
        for (int hid = 0; hid <= 255; ++hid)
            produced += t.translate(std::uint8_t(hid), true).size();
        for (int hid = 255; hid >= 0; --hid)
            produced += t.translate(std::uint8_t(hid), false).size();
        EXPECT_LT(produced, 256u * 16);
        EXPECT_TRUE(t.release_all().empty());
    }
}

}  // namespace
}  // namespace kiv::input
