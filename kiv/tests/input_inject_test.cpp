// The injector against the memory stand-in's recording poster, and the key table.
#include <gtest/gtest.h>

#include "input/inject.hpp"
#include "input/keymap.hpp"
#include "input/memory_standin.hpp"

namespace kiv::input {

void PrintTo(const PostedEvent& event, std::ostream* out) {
    std::visit(
        [&]<class T>(const T& kind) {
            if constexpr (std::is_same_v<T, posted::Pointer>)
                *out << "Pointer(" << int(kind.drag) << ", " << kind.x << ", " << kind.y << ", "
                     << kind.dx << ", " << kind.dy << ")";
            else if constexpr (std::is_same_v<T, posted::Button>)
                *out << "Button(" << int(kind.button) << ", " << kind.down << ", " << kind.clicks
                     << ")";
            else if constexpr (std::is_same_v<T, posted::Key>)
                *out << "Key(" << kind.code << ", " << kind.down << ")";
            else
                *out << "Wheel(" << kind.vertical << ", " << kind.horizontal << ")";
        },
        event.kind);
    *out << (event.held.shift ? " shift" : "") << (event.caps ? " caps" : "");
}

namespace {

using namespace std::chrono_literals;
using posted::Drag;

struct InjectorFixture : ::testing::Test {
    MemoryPlatform platform;
    std::optional<Injector> injector;

    InjectorFixture() {
        platform.set([](auto& s) { s.now = Instant{} + 100s; });
        injector = Injector::create(platform);
    }
    void send(InputEvent::Kind kind) { injector->handle({std::move(kind)}); }
    std::vector<PostedEvent> take() {
        auto posted = platform.posted();
        platform.clear_records();
        return posted;
    }
    // The click counts of the posted buttons, presses and releases.
    std::vector<std::uint64_t> clicks() {
        std::vector<std::uint64_t> out;
        for (const auto& event : take()) {
            if (auto* b = std::get_if<posted::Button>(&event.kind))
                out.push_back(b->clicks);
        }
        return out;
    }
    void click(std::uint8_t which) {
        send(InputEvent::Button{which, true});
        send(InputEvent::Button{which, false});
    }
};

TEST(InjectorCreate, NothingWithoutAPoster) {
    MemoryPlatform platform;
    platform.set([](auto& s) { s.can_post = false; });
    EXPECT_FALSE(Injector::create(platform));
}

TEST_F(InjectorFixture, CountsClicksOfOneButtonCloseInTimeAndSpace) {
    send(InputEvent::Enter{100, 100});
    click(0);
    platform.advance(300ms);
    send(InputEvent::Move{103, 97, 3, -3});
    click(0);
    EXPECT_EQ(clicks(), (std::vector<std::uint64_t>{1, 1, 2, 2}));

    platform.advance(600ms);
    click(0);
    platform.advance(100ms);
    send(InputEvent::Move{109, 97, 6, 0});
    click(0);
    platform.advance(100ms);
    click(1);
    EXPECT_EQ(clicks(), (std::vector<std::uint64_t>{1, 1, 1, 1, 1, 1}));
}

TEST_F(InjectorFixture, MovesAreDraggedWhileAButtonIsHeld) {
    send(InputEvent::Enter{10, 20});
    send(InputEvent::Move{12.5, 17.5, 2.5, -2.5});
    send(InputEvent::Button{1, true});
    send(InputEvent::Move{13, 18, 0.4, 0.5});
    send(InputEvent::Button{0, true});
    send(InputEvent::Move{14, 18, 1, 0});
    auto posted = take();
    ASSERT_EQ(posted.size(), 6u);
    EXPECT_EQ(posted[0].kind, PostedEvent::Kind(posted::Pointer{Drag::None, 10, 20, 0, 0}));
    EXPECT_EQ(posted[1].kind, PostedEvent::Kind(posted::Pointer{Drag::None, 12.5, 17.5, 3, -3}));
    EXPECT_EQ(posted[3].kind, PostedEvent::Kind(posted::Pointer{Drag::Right, 13, 18, 0, 1}));
    EXPECT_EQ(posted[5].kind, PostedEvent::Kind(posted::Pointer{Drag::Left, 14, 18, 1, 0}));
}

TEST_F(InjectorFixture, ScrollPostsWholeStepsAndCarriesTheRest) {
    std::vector<std::pair<InputEvent::Scroll, std::optional<posted::Wheel>>> steps{
        {{0, 120}, posted::Wheel{1, 0}},
        {{0, 30}, {}},
        {{0, 30}, {}},
        {{0, 30}, {}},
        {{0, 30}, posted::Wheel{1, 0}},
        {{120, 0}, posted::Wheel{0, 1}},
        {{-60, -60}, {}},
        {{-60, -60}, posted::Wheel{-1, -1}},
        {{INT32_MAX, INT32_MIN}, posted::Wheel{-17895697, 17895697}},
    };
    for (const auto& [scroll, wheel] : steps) {
        send(scroll);
        auto posted = take();
        if (!wheel) {
            EXPECT_TRUE(posted.empty()) << scroll.dx << " " << scroll.dy;
            continue;
        }
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].kind, PostedEvent::Kind(*wheel));
    }
}

TEST_F(InjectorFixture, KeysCarryTheHeldModifiersAndCapsLock) {
    injector->key(0xE1, true);
    injector->key(0x04, true);
    auto posted = take();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].kind, PostedEvent::Kind(posted::Key{42, true, true}));
    EXPECT_EQ(posted[1], (PostedEvent{posted::Key{30, true, false}, {.shift = true}, false}));

    injector->key(0x39, true);
    injector->key(0x39, false);
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(injector->caps);
    injector->key(0x05, true);
    EXPECT_TRUE(take().at(0).caps);
    injector->key(0x39, true);
    EXPECT_FALSE(injector->caps);

    injector->key(0x00, true);  // no key code
    injector->key(0xFF, true);
    EXPECT_TRUE(take().empty());
}

TEST_F(InjectorFixture, LeaveReleasesKeysThenModifiersThenButtons) {
    send(InputEvent::Enter{5, 5});
    send(InputEvent::Key{0x04, true});
    send(InputEvent::Key{0xE1, true});
    send(InputEvent::Button{0, true});
    send(InputEvent::Key{0x39, true});
    platform.clear_records();
    send(InputEvent::Leave{});
    auto posted = take();
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0], (PostedEvent{posted::Key{30, false, false}, {.shift = true}, true}));
    EXPECT_EQ(posted[1], (PostedEvent{posted::Key{42, false, true}, {}, true}));
    EXPECT_EQ(posted[2], (PostedEvent{posted::Button{0, false, 1, 5, 5}, {}, true}));
    EXPECT_EQ(injector->buttons, (std::array<bool, 3>{}));
    EXPECT_TRUE(injector->caps);  // survives a Leave

    send(InputEvent::Key{0x05, true});
    injector.reset();  // destruction releases too
    EXPECT_EQ(platform.posted().back().kind, PostedEvent::Kind(posted::Key{48, false, false}));
}

TEST_F(InjectorFixture, ButtonsAboveTwoChangeNothingAndALeftPressReadsTheDrag) {
    platform.set([](auto& s) { s.drag.change_count = 7; });
    for (int b = 3; b <= 255; ++b)
        send(InputEvent::Button{std::uint8_t(b), true});
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(injector->drag_count, 0);
    send(InputEvent::Button{0, true});
    EXPECT_EQ(injector->drag_count, 7);
    EXPECT_EQ(injector->buttons, (std::array<bool, 3>{true, false, false}));
}

TEST(Keymap, OneTableBothWays) {
    int mapped = 0;
    for (int usage = 0; usage <= 255; ++usage) {
        auto code = keymap::hid_to_evdev(std::uint8_t(usage));
        if (!code)
            continue;
        ++mapped;
        EXPECT_EQ(keymap::evdev_to_hid(*code), usage) << usage;
    }
    EXPECT_EQ(mapped, 125);
    for (auto [usage, code] : std::vector<std::pair<std::uint8_t, std::uint16_t>>{{0x04, 30},
                                                                                  {0x29, 1},
                                                                                  {0x46, 99},
                                                                                  {0x48, 119},
                                                                                  {0x65, 127},
                                                                                  {0x73, 194},
                                                                                  {0x8B, 94},
                                                                                  {0x91, 123},
                                                                                  {0xE3, 125},
                                                                                  {0xE7, 126}})
        EXPECT_EQ(keymap::hid_to_evdev(usage), code) << int(usage);
    for (int code : {0, 84, 240, 0x2FF, 0xFFFF})
        EXPECT_FALSE(keymap::evdev_to_hid(std::uint16_t(code))) << code;
    for (int usage : {0x00, 0x03, 0x32, 0x66, 0x74, 0xE8, 0xFF})
        EXPECT_FALSE(keymap::hid_to_evdev(std::uint8_t(usage))) << usage;
}

}  // namespace
}  // namespace kiv::input
