// The monitors read from a GNOME compositor's display configuration: positions, sizes in the
// compositor's coordinates (scaled only in a logical layout), turned monitors, the primary one
// and the connector a screen cast records.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "gnome/monitors.hpp"

namespace {

using kiv::gnome::Monitor;
using kiv::gnome::monitors_of_state;

// A GetCurrentState answer with monitors Meta-0 (2560x1440) and Meta-1 (1280x1024), the
// logical monitors `logical` and the layout mode `layout`.
kiv::gnome::Variant state(const std::string& logical, int layout) {
    std::string text =
        "(uint32 7, [(('Meta-0', 'v', 'p', 's'), [('2560x1440@60', 2560, 1440, 60.0, 1.0, "
        "[1.0, 2.0], {'is-current': <true>}), ('1920x1080@60', 1920, 1080, 60.0, 1.0, [1.0], "
        "@a{sv} {})], @a{sv} {}), (('Meta-1', 'v', 'p', 's'), [('1280x1024@60', 1280, 1024, "
        "60.0, 1.0, [1.0], {'is-current': <true>})], @a{sv} {}), (('Meta-2', 'v', 'p', 's'), "
        "[('800x600@60', 800, 600, 60.0, 1.0, [1.0], @a{sv} {})], @a{sv} {})], " +
        logical + ", {'layout-mode': <uint32 " + std::to_string(layout) + ">})";
    GError* error = nullptr;
    GVariant* parsed = g_variant_parse(nullptr, text.c_str(), nullptr, nullptr, &error);
    EXPECT_NE(parsed, nullptr) << (error ? error->message : "");
    g_clear_error(&error);
    return kiv::gnome::Variant(g_variant_ref_sink(parsed));
}

TEST(GnomeMonitors, LogicalMonitorsInTheCompositorsCoordinates) {
    struct Case {
        const char* name;
        std::string logical;
        int layout;
        std::vector<Monitor> expected;
    };
    const std::string second =
        "(2560, 0, 1.0, uint32 0, false, [('Meta-1', 'v', 'p', 's')], @a{sv} {})";
    const std::vector<Case> cases{
        {"physical layout: the mode's size, whatever the scale",
         "[(0, 0, 2.0, uint32 0, true, [('Meta-0', 'v', 'p', 's')], @a{sv} {}), " + second + "]",
         2,
         {{{0, 0, 2560, 1440}, 2560, 1440, 1.0, "Meta-0", true},
          {{2560, 0, 1280, 1024}, 1280, 1024, 1.0, "Meta-1", false}}},
        {"logical layout: divided by the scale",
         "[(0, 0, 2.0, uint32 0, false, [('Meta-0', 'v', 'p', 's')], @a{sv} {}), "
         "(1280, 0, 1.0, uint32 0, true, [('Meta-1', 'v', 'p', 's')], @a{sv} {})]",
         1,
         {{{0, 0, 1280, 720}, 2560, 1440, 2.0, "Meta-0", false},
          {{1280, 0, 1280, 1024}, 1280, 1024, 1.0, "Meta-1", true}}},
        {"turned by 90 and by 270 degrees (flipped)",
         "[(0, 0, 1.0, uint32 1, true, [('Meta-0', 'v', 'p', 's')], @a{sv} {}), "
         "(1440, 0, 1.0, uint32 7, false, [('Meta-1', 'v', 'p', 's')], @a{sv} {})]",
         2,
         {{{0, 0, 1440, 2560}, 1440, 2560, 1.0, "Meta-0", true},
          {{1440, 0, 1024, 1280}, 1024, 1280, 1.0, "Meta-1", false}}},
        {"mirrored monitors share one logical monitor; one without a current mode is skipped",
         "[(0, 0, 1.0, uint32 0, true, [('Meta-1', 'v', 'p', 's'), ('Meta-0', 'v', 'p', 's')], "
         "@a{sv} {}), (1280, 0, 1.0, uint32 0, false, [('Meta-2', 'v', 'p', 's')], @a{sv} {})]",
         2,
         {{{0, 0, 1280, 1024}, 1280, 1024, 1.0, "Meta-1", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = state(c.logical, c.layout);
        EXPECT_EQ(monitors_of_state(answer.get()), c.expected);
    }
}

TEST(GnomeMonitors, AnAnswerOfAnotherShapeHasNoMonitors) {
    kiv::gnome::Variant other(g_variant_ref_sink(g_variant_new("(us)", 1u, "x")));
    EXPECT_TRUE(monitors_of_state(other.get()).empty());
    EXPECT_TRUE(monitors_of_state(nullptr).empty());
}

}  // namespace
