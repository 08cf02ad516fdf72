#include <gtest/gtest.h>

#include "settings.hpp"
#include "support/support.hpp"

using kiv::audio::AudioSettings;
using kiv::settings::Edge;
using kiv::settings::PhoneScreen;
using kiv::settings::Placement;
using kiv::settings::Settings;

namespace {

constexpr std::uint64_t NOW = 1'700'000'000'123;

}  // namespace

TEST(SettingsStamp, PhoneEntriesAreStampedWhenTheChoiceChanges) {
    Settings old;
    old.phone_screens = {{"p1", {"A", 1, 5}}, {"p2", {"A", std::nullopt, 6}}};
    struct Case {
        const char* what;
        std::map<std::string, PhoneScreen> fresh;
        std::map<std::string, PhoneScreen> stamped;
        bool changed;
    } cases[] = {
        {"same", old.phone_screens, old.phone_screens, false},
        {"only at differs",
         {{"p1", {"A", 1, 9}}, {"p2", {"A", std::nullopt, 6}}},
         {{"p1", {"A", 1, 9}}, {"p2", {"A", std::nullopt, 6}}},
         false},
        {"monitor",
         {{"p1", {"A", 2, 5}}, {"p2", {"A", std::nullopt, 6}}},
         {{"p1", {"A", 2, NOW}}, {"p2", {"A", std::nullopt, 6}}},
         true},
        {"monitor chosen",
         {{"p1", {"A", 1, 5}}, {"p2", {"A", 0, 6}}},
         {{"p1", {"A", 1, 5}}, {"p2", {"A", 0, NOW}}},
         true},
        {"computer",
         {{"p1", {"B", 1, 5}}, {"p2", {"A", std::nullopt, 6}}},
         {{"p1", {"B", 1, NOW}}, {"p2", {"A", std::nullopt, 6}}},
         true},
        {"new entry",
         {{"p1", {"A", 1, 5}}, {"p2", {"A", std::nullopt, 6}}, {"p3", {"", {}, 0}}},
         {{"p1", {"A", 1, 5}}, {"p2", {"A", std::nullopt, 6}}, {"p3", {"", {}, NOW}}},
         true},
        {"entry removed", {{"p1", {"A", 1, 5}}}, {{"p1", {"A", 1, 5}}}, true},
    };
    for (const auto& c : cases) {
        Settings fresh;
        fresh.phone_screens = c.fresh;
        auto stamped = kiv::settings::stamp_changes(old, fresh, NOW);
        EXPECT_EQ(fresh.phone_screens, c.stamped) << c.what;
        EXPECT_EQ(stamped.phones_changed, c.changed) << c.what;
        EXPECT_TRUE(stamped.placements_stamped.empty()) << c.what;
    }
}

TEST(SettingsStamp, PlacementsAreStampedWhenAnyPositionMemberChanges) {
    Settings old;
    old.placement = {{"a", {Edge::Right, 0.5, std::nullopt, std::nullopt, 3}},
                     {"b", {Edge::Top, 0.25, 0.1, -1.0, 4}}};
    const Placement a = old.placement["a"];
    const Placement b = old.placement["b"];
    auto with = [](Placement p, auto change) {
        change(p);
        return p;
    };
    struct Case {
        const char* what;
        Placement fresh_a;
        std::vector<std::string> stamped;
    } cases[] = {
        {"same", a, {}},
        {"only at differs", with(a, [](Placement& p) { p.at = 99; }), {}},
        {"edge", with(a, [](Placement& p) { p.edge = Edge::Left; }), {"a"}},
        {"offset", with(a, [](Placement& p) { p.offset = 0.5000001; }), {"a"}},
        {"x given", with(a, [](Placement& p) { p.x = 0.0; }), {"a"}},
        {"y given", with(a, [](Placement& p) { p.y = 0.0; }), {"a"}},
    };
    for (const auto& c : cases) {
        Settings fresh;
        fresh.placement = {{"a", c.fresh_a}, {"b", b}};
        auto stamped = kiv::settings::stamp_changes(old, fresh, NOW);
        EXPECT_EQ(stamped.placements_stamped, c.stamped) << c.what;
        EXPECT_EQ(fresh.placement["a"].at, c.stamped.empty() ? c.fresh_a.at : NOW) << c.what;
        EXPECT_EQ(fresh.placement["b"], b) << c.what;
        EXPECT_FALSE(stamped.phones_changed) << c.what;
    }
    Settings fresh;
    fresh.placement = {{"b", with(b, [](Placement& p) { p.x.reset(); })}, {"c", Placement{}}};
    EXPECT_EQ(kiv::settings::stamp_changes(old, fresh, NOW).placements_stamped,
              (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(fresh.placement["c"].at, NOW);
}

TEST(SettingsSuperHost, AudioIsRememberedWhenSwitchedOnAndRestoredWhenOff) {
    using Remembered = std::optional<std::array<bool, 2>>;
    struct Case {
        const char* what;
        bool old_on, fresh_on;
        Remembered remembered_before;
        AudioSettings audio_before;
        bool saved;
        Remembered remembered_after;
        AudioSettings audio_after;
    } cases[] = {
        {"on, not listening",
         false,
         true,
         {},
         {false, false, 0.7f, 7},
         true,
         std::array{false, false},
         {true, true, 0.7f, NOW}},
        {"on, already listening",
         false,
         true,
         {},
         {true, false, 0.7f, 7},
         true,
         std::array{true, false},
         {true, true, 0.7f, 7}},
        {"on, something remembered",
         false,
         true,
         std::array{true, true},
         {false, false, 1.0f, 7},
         true,
         std::array{true, true},
         {true, true, 1.0f, NOW}},
        {"off",
         true,
         false,
         std::array{false, true},
         {true, true, 1.0f, 7},
         true,
         {},
         {false, true, 1.0f, 7}},
        {"off, nothing remembered",
         true,
         false,
         {},
         {true, true, 1.0f, 7},
         true,
         {},
         {true, true, 1.0f, 7}},
        {"stays on",
         true,
         true,
         std::array{false, false},
         {true, true, 1.0f, 7},
         false,
         std::array{false, false},
         {true, true, 1.0f, 7}},
        {"stays off",
         false,
         false,
         {},
         {false, false, 1.0f, 7},
         false,
         {},
         {false, false, 1.0f, 7}},
    };
    for (const auto& c : cases) {
        Settings old, fresh;
        old.super_host = c.old_on;
        fresh.super_host = c.fresh_on;
        fresh.super_host_audio = c.remembered_before;
        auto audio = c.audio_before;
        EXPECT_EQ(kiv::settings::remember_super_host_audio(old, fresh, audio, NOW), c.saved)
            << c.what;
        EXPECT_EQ(fresh.super_host_audio, c.remembered_after) << c.what;
        EXPECT_EQ(audio, c.audio_after) << c.what;
    }
}

TEST(SettingsEnums, NamesRoundTripAndEdgesHaveOpposites) {
    for (auto edge : {Edge::Left, Edge::Right, Edge::Top, Edge::Bottom}) {
        EXPECT_EQ(kiv::settings::edge_named(kiv::settings::name_of(edge)), edge);
        EXPECT_EQ(kiv::settings::opposite(kiv::settings::opposite(edge)), edge);
        EXPECT_NE(kiv::settings::opposite(edge), edge);
    }
    EXPECT_EQ(kiv::settings::opposite(Edge::Left), Edge::Right);
    EXPECT_EQ(kiv::settings::opposite(Edge::Top), Edge::Bottom);
    EXPECT_EQ(kiv::settings::debug_text(Edge::Bottom), "Bottom");
    EXPECT_EQ(kiv::settings::pass_mode_named("ctrl"), kiv::settings::PassMode::Ctrl);
    EXPECT_FALSE(kiv::settings::pass_mode_named("Push"));
    EXPECT_FALSE(kiv::settings::edge_named("Left"));
}
