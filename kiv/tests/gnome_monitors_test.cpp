// The monitors read from a GNOME compositor's display configuration: positions, sizes in the
// compositor's coordinates (scaled only in a logical layout), turned monitors, the primary one
// and the connector a screen cast records; this process's virtual monitors left out; and the
// configuration that makes a physical monitor mirror a virtual one.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "gnome/mirror.hpp"
#include "gnome/monitors.hpp"

namespace {

using kiv::gnome::Monitor;
using kiv::gnome::monitors_of_state;

// A GetCurrentState answer with monitors Meta-0 (2560x1440) and Meta-1 (1280x1024), the
// logical monitors `logical` and the layout mode `layout`.
kiv::gnome::Variant parsed(const std::string& text) {
    GError* error = nullptr;
    GVariant* parsed = g_variant_parse(nullptr, text.c_str(), nullptr, nullptr, &error);
    EXPECT_NE(parsed, nullptr) << (error ? error->message : "");
    g_clear_error(&error);
    return kiv::gnome::Variant(g_variant_ref_sink(parsed));
}

kiv::gnome::Variant state(const std::string& logical, int layout) {
    return parsed(
        "(uint32 7, [(('Meta-0', 'v', 'p', 's'), [('2560x1440@60', 2560, 1440, 60.0, 1.0, "
        "[1.0, 2.0], {'is-current': <true>}), ('1920x1080@60', 1920, 1080, 60.0, 1.0, [1.0], "
        "@a{sv} {})], @a{sv} {}), (('Meta-1', 'v', 'p', 's'), [('1280x1024@60', 1280, 1024, "
        "60.0, 1.0, [1.0], {'is-current': <true>})], @a{sv} {}), (('Meta-2', 'v', 'p', 's'), "
        "[('800x600@60', 800, 600, 60.0, 1.0, [1.0], @a{sv} {})], @a{sv} {})], " +
        logical + ", {'layout-mode': <uint32 " + std::to_string(layout) + ">})");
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

// A physical monitor Meta-0 (800x600 or 1024x768) at the left, a virtual monitor `virtual` of
// 800x600 at its right; `properties` are the answer's own.
kiv::gnome::DisplayState with_virtual(const std::string& virtual_connector,
                                      const std::string& properties) {
    auto answer = parsed(
        "(uint32 12, [(('Meta-0', 'MetaVendor', 'MetaVirtualMonitor', '0x1'), [('1024x768@60', "
        "1024, 768, 60.0, 1.0, [1.0], {'is-current': <true>}), ('800x600@60', 800, 600, 60.0, "
        "1.0, [1.0], @a{sv} {})], @a{sv} {}), (('" +
        virtual_connector +
        "', 'MetaVendor', 'Virtual remote monitor', '0x2'), [('800x600@30', 800, 600, 30.0, "
        "1.0, [1.0], {'is-current': <true>})], @a{sv} {})], [(0, 0, 1.0, uint32 0, true, "
        "[('Meta-0', 'v', 'p', 's')], @a{sv} {}), (1024, 0, 1.0, uint32 0, false, [('" +
        virtual_connector + "', 'v', 'p', 's')], @a{sv} {})], " + properties + ")");
    auto read = kiv::gnome::display_state_of(answer.get());
    EXPECT_TRUE(read);
    return read.value_or(kiv::gnome::DisplayState{});
}

TEST(GnomeMonitors, OwnVirtualMonitorsAreNotMonitorsOfThisMachine) {
    const Monitor physical{{0, 0, 1024, 768}, 1024, 768, 1.0, "Meta-0", true};
    const Monitor other_program{{1024, 0, 800, 600}, 800, 600, 1.0, "Meta-7", false};
    const auto read = with_virtual("Meta-7", "@a{sv} {}");

    kiv::gnome::OwnVirtualMonitors own;
    EXPECT_EQ(kiv::gnome::monitors_of(read, own), (std::vector{physical, other_program}));
    own.making({"Meta-0"});  // a new one appears while one is being made: taken for it
    EXPECT_EQ(kiv::gnome::monitors_of(read, own), std::vector{physical});
    own.made(std::nullopt);  // it was not this process's after all
    EXPECT_EQ(kiv::gnome::monitors_of(read, own), (std::vector{physical, other_program}));
    own.making({"Meta-0", "Meta-7"});  // shown before: another program's
    EXPECT_EQ(kiv::gnome::monitors_of(read, own), (std::vector{physical, other_program}));
    own.made("Meta-7");
    EXPECT_EQ(kiv::gnome::monitors_of(read, own), std::vector{physical});

    // Mirrored, the logical monitor is named by the physical connector whatever the order.
    auto mirrored = read;
    mirrored.logical = {{0, 0, 1.0, 0, true, {"Meta-7", "Meta-0"}}};
    EXPECT_EQ(kiv::gnome::monitors_of(mirrored, own), std::vector{physical});
    own.removed("Meta-7");
    EXPECT_EQ(kiv::gnome::monitors_of(mirrored, own)[0].connector, "Meta-7");
}

// The logical monitors of an ApplyMonitorsConfig call, as text, and its properties.
std::pair<std::string, std::string> config_parts(const kiv::gnome::Variant& config) {
    EXPECT_TRUE(g_variant_is_of_type(config.get(), G_VARIANT_TYPE("(uua(iiduba(ssa{sv}))a{sv})")));
    kiv::gnome::Variant logical(g_variant_get_child_value(config.get(), 2));
    kiv::gnome::Variant properties(g_variant_get_child_value(config.get(), 3));
    auto text = [](GVariant* v) {
        gchar* printed = g_variant_print(v, FALSE);
        std::string copy = printed;
        g_free(printed);
        return copy;
    };
    return {text(logical.get()), text(properties.get())};
}

TEST(GnomeMirror, ThePhysicalMonitorTakesTheVirtualOnesSizeInOneLogicalMonitor) {
    const std::string mirrored =
        "[(0, 0, 1.0, 0, true, [('Meta-0', '800x600@60', {}), ('Meta-3', '800x600@30', {})])]";
    struct Case {
        const char* name;
        std::string properties, expected_properties;
    };
    const Case cases[] = {
        {"no layout mode where it cannot change", "{'layout-mode': <uint32 1>}", "{}"},
        {"the current layout mode where it can",
         "{'layout-mode': <uint32 2>, 'supports-changing-layout-mode': <true>}",
         "{'layout-mode': <uint32 2>}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = kiv::gnome::mirrored_config(with_virtual("Meta-3", c.properties), "Meta-0",
                                                  "Meta-3", 800, 600);
        ASSERT_TRUE(config) << config.error().text();
        guint32 serial = 0, method = 0;
        g_variant_get_child(config->get(), 0, "u", &serial);
        g_variant_get_child(config->get(), 1, "u", &method);
        EXPECT_EQ(serial, 12u);
        EXPECT_EQ(method, 1u);  // for this session only
        EXPECT_EQ(config_parts(*config), std::pair(mirrored, c.expected_properties));
    }
    auto no_mode = kiv::gnome::mirrored_config(with_virtual("Meta-3", "@a{sv} {}"), "Meta-0",
                                               "Meta-3", 640, 480);
    ASSERT_FALSE(no_mode);
    EXPECT_EQ(no_mode.error().text(), "o monitor Meta-0 não tem o modo 640x480");
}

}  // namespace
