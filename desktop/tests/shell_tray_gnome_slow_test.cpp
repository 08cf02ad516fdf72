// The tray icon in GNOME's top bar: a real headless gnome-shell with Debian's AppIndicator
// extension draws the item of a real `tessaloom` (through XWayland) on its dark bar, read back
// through the compositor's screen cast. The icon must read there: many of the pixels it changed
// in the bar are light.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "gnome/bus.hpp"
#include "gnome/monitors.hpp"
#include "stream/gnome_screen.hpp"
#include "support/gnome_session.hpp"
#include "support/session.hpp"
#include "support/support.hpp"

namespace tessaloom::test {
namespace {

namespace capture = kiv::stream::capture;

const std::filesystem::path APPINDICATOR =
    "/usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com";
constexpr std::uint32_t WIDTH = 1280, HEIGHT = 720;
// The bar's right part, where the extension puts its icons; the clock in the middle, which
// changes by itself, stays out.
constexpr std::uint32_t BAR_LEFT = WIDTH * 3 / 5, BAR_HEIGHT = 28;

// The luma of the bar's right part (BT.601, from the blue-first pixels).
std::vector<std::uint8_t> bar_of(const capture::Image& image) {
    std::vector<std::uint8_t> luma;
    for (std::uint32_t y = 0; y < BAR_HEIGHT; ++y) {
        for (std::uint32_t x = BAR_LEFT; x < WIDTH; ++x) {
            const auto* pixel = image.pixels + y * image.stride + x * 4;
            luma.push_back(std::uint8_t((29 * pixel[0] + 150 * pixel[1] + 77 * pixel[2]) >> 8));
        }
    }
    return luma;
}

// Takes the pictures that came into `bar` until the screen has been still for a second (or for
// 30 s at most); false when the screen cast failed.
bool settle(capture::Screen& screen, std::vector<std::uint8_t>& bar) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < end;) {
        auto image = screen.next(std::chrono::seconds(1));
        if (!image)
            return false;
        if (!*image && !bar.empty())
            return true;
        if (*image)
            bar = bar_of(**image);
    }
    return !bar.empty();
}

struct Change {
    int pixels = 0;  // that moved by more than a sixth of the range
    int light = 0;   // of those, now above 190 of 255
};

Change change(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after) {
    Change found;
    for (std::size_t at = 0; at < before.size() && at < after.size(); ++at) {
        if (std::abs(int(after[at]) - int(before[at])) > 42) {
            ++found.pixels;
            found.light += after[at] > 190;
        }
    }
    return found;
}

TEST(ShellTrayGnome, TheIconReadsOnTheDarkTopBar) {
    if (!kiv::test::have_gnome_shell() || !kiv::test::have_xwayland() ||
        !std::filesystem::exists(APPINDICATOR / "metadata.json"))
        GTEST_SKIP() << "gnome-shell, Xwayland ou gnome-shell-extension-appindicator ausentes "
                        "(scripts/deps)";
    kiv::test::GnomeSession session({std::to_string(WIDTH) + "x" + std::to_string(HEIGHT)}, true,
                                    std::vector{APPINDICATOR});
    kiv::test::InGnomeSession in_session(session);
    kiv::gnome::Bus bus;
    kiv::gnome::Compositor compositor(bus);
    auto screen =
        capture::gnome::open_screen(compositor, {0, 0, std::int32_t(WIDTH), std::int32_t(HEIGHT)});
    ASSERT_TRUE(screen) << screen.error().text();
    // The shell shows that the screen is being cast in the bar first.
    std::vector<std::uint8_t> before;
    ASSERT_TRUE(settle(**screen, before));

    kiv::test::TempDir dir;
    ASSERT_TRUE(make_welcomed_home(dir / "kiv"));
    auto env = session.env();
    env.insert({{"KIV_HOME", (dir / "kiv").string()},
                {"KIV_NO_INPUT", "1"},
                {"KIV_MDNS_INTERFACES", "lo"},
                {"NO_AT_BRIDGE", "1"}});
    kiv::test::Child shell({TESSALOOM_BIN, "--fundo"}, env);
    ASSERT_TRUE(shell.wait_for("kiv rodando", std::chrono::seconds(60))) << shell.output();

    // The extension draws the icon a moment after the item registers.
    auto after = before;
    Change icon;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         icon.pixels < 50 && std::chrono::steady_clock::now() < end;) {
        ASSERT_TRUE(settle(**screen, after));
        icon = change(before, after);
    }
    ASSERT_GE(icon.pixels, 50) << "no icon in the bar\n" << shell.output();
    EXPECT_GE(icon.light, 40) << icon.light << " light pixels of the " << icon.pixels
                              << " the icon changed";
}

}  // namespace
}  // namespace tessaloom::test
