// The drag chip follower over the recording host: the chip comes to rest 14 points right of and
// below the cursor, a second drag replaces the first without the old follower touching the new
// chip, the end removes it, and the life limit ends an endless drag.
#include <gtest/gtest.h>

#include <thread>

#include "shell/commands.hpp"
#include "shell/forwarder.hpp"
#include "shell/headless_host.hpp"
#include "shell/shared.hpp"
#include "support/headless_shell.hpp"
#include "support/support.hpp"

namespace tessaloom {
namespace {

using namespace std::chrono_literals;

TEST(ChipPosition, OffsetInLogicalPoints) {
    EXPECT_EQ(chip_position(Point{100, 200}, 1), (Point{114, 214}));
    EXPECT_EQ(chip_position(Point{100, 200}, 2), (Point{128, 228}));
    EXPECT_EQ(chip_position(std::nullopt, 1), (Point{14, 14}));
    EXPECT_EQ(chip_position(Point{2147483640, 0}, 1).x, 2147483647);
}

class Chip : public ::testing::Test, public test::HeadlessShell {
  protected:
    ForwarderState forwarder{Language::English};

    ~Chip() override {
        ++drag_generation();
        command_timing() = {};
        std::this_thread::sleep_for(100ms);  // the followers see the end
    }

    std::string drag() {
        forward_event(context, kiv::events::DragIncoming{"Ana", 1, "a.txt"}, forwarder);
        return chip_label(drag_generation().load());
    }
    // Waits for the condition with a deadline.
    template <class F>
    bool eventually(F&& holds) {
        auto end = std::chrono::steady_clock::now() + 5s;
        while (!holds() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        return holds();
    }
    bool rests_at(const std::string& chip, Point at) {
        return eventually([&] {
            auto window = host.window(chip);
            return window && window->visible && window->position == at;
        });
    }
};

TEST_F(Chip, FollowsTheCursorUntilTheDragEnds) {
    host.cursor = Point{300, 400};
    auto chip = drag();
    ASSERT_TRUE(rests_at(chip, {314, 414}));
    host.cursor = Point{10, 20};
    ASSERT_TRUE(rests_at(chip, {24, 34}));
    forward_event(context, kiv::events::DragIncomingEnd{}, forwarder);
    EXPECT_TRUE(eventually([&] { return !host.window(chip); }));
}

TEST_F(Chip, ASecondDragReplacesTheFirst) {
    host.cursor = Point{50, 50};
    auto first = drag();
    ASSERT_TRUE(rests_at(first, {64, 64}));
    auto second = drag();
    EXPECT_NE(first, second);
    EXPECT_FALSE(host.window(first));
    ASSERT_TRUE(rests_at(second, {64, 64}));
    std::this_thread::sleep_for(100ms);
    // The old follower destroyed its own chip only.
    auto calls = host.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "destroy " + second), 0);
    EXPECT_TRUE(host.window(second));
}

TEST_F(Chip, AnEndlessDragEndsAtTheLifeLimit) {
    command_timing().chip_life = 300ms;
    auto chip = drag();
    ASSERT_TRUE(eventually([&] { return host.window(chip).has_value(); }));
    EXPECT_TRUE(eventually([&] { return !host.window(chip); }));
}

}  // namespace
}  // namespace tessaloom
