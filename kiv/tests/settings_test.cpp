#include <gtest/gtest.h>

#include "audio/settings.hpp"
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
        EXPECT_EQ(kiv::audio::remember_super_host_audio(old, fresh, audio, NOW), c.saved) << c.what;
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

namespace {

namespace fs = std::filesystem;
using kiv::test::read_file;
using kiv::test::ScopedEnv;
using kiv::test::TempDir;
using kiv::test::write_file;

const char* const DEFAULT_TEXT = R"({
  "input": true,
  "clipboard": true,
  "paused": false,
  "mode": "push",
  "corners": true,
  "placement": {},
  "language": null,
  "welcomed": false,
  "phone_screens": {},
  "translate_shortcuts": true,
  "super_host": false
})";

const char* const FULL_TEXT = R"({
  "input": false,
  "clipboard": true,
  "paused": false,
  "mode": "touch",
  "corners": true,
  "placement": {
    "a": {
      "edge": "left",
      "offset": 0.5,
      "at": 0
    },
    "b": {
      "edge": "bottom",
      "offset": 0.1,
      "x": -1.5,
      "y": 2.0,
      "at": 18446744073709551615
    }
  },
  "language": "pt-BR",
  "welcomed": true,
  "phone_screens": {
    "p": {
      "computer": "a\"b",
      "monitor": 4294967295,
      "at": 5
    },
    "q": {
      "computer": "",
      "monitor": null,
      "at": 0
    }
  },
  "translate_shortcuts": false,
  "super_host": true,
  "super_host_audio": [
    true,
    false
  ]
})";

Settings full_settings() {
    Settings s;
    s.input = false;
    s.mode = kiv::settings::PassMode::Touch;
    s.placement["b"] = {Edge::Bottom, 0.1, -1.5, 2.0, 18446744073709551615u};
    s.placement["a"] = {Edge::Left, 0.5, std::nullopt, std::nullopt, 0};
    s.language = "pt-BR";
    s.welcomed = true;
    s.phone_screens["q"] = {"", std::nullopt, 0};
    s.phone_screens["p"] = {"a\"b", 4294967295u, 5};
    s.translate_shortcuts = false;
    s.super_host = true;
    s.super_host_audio = std::array{true, false};
    return s;
}

class SettingsFile : public ::testing::Test {
  protected:
    TempDir dir;
    fs::path folder = dir / "a" / "kiv";
    fs::path file = folder / "settings.json";
    ScopedEnv home{"KIV_HOME", folder.string()};

    Settings load_text(const std::string& text) {
        fs::create_directories(folder);
        write_file(file, text);
        return Settings::load();
    }
};

}  // namespace

TEST_F(SettingsFile, SavedTextsAreIndentedSortedAndEndWithoutLineFeed) {
    EXPECT_EQ(Settings::load(), Settings{});
    EXPECT_FALSE(fs::exists(folder));
    ASSERT_TRUE(Settings::save(Settings{}));
    EXPECT_EQ(read_file(file), DEFAULT_TEXT);
    ASSERT_TRUE(Settings::save(full_settings()));
    EXPECT_EQ(read_file(file), FULL_TEXT);
    EXPECT_FALSE(fs::exists(folder / "settings.json.novo"));
    EXPECT_EQ(Settings::load(), full_settings());
}

TEST_F(SettingsFile, MissingMembersTakeTheirDefaults) {
    Settings paused;
    paused.paused = true;
    EXPECT_EQ(load_text(R"({"paused":true})"), paused);
    for (const char* text : {"", " \n", "{}", "[]"})
        EXPECT_EQ(load_text(text), Settings{}) << text;

    auto loaded = load_text(R"({"placement":{"z":{"edge":"top","x":3},"y":{"edge":"right",
        "offset":1.5,"at":7},"z":{"edge":"left","offset":1}},"unknown":{"deep":[1,{}]},
        "phone_screens":{"p":{"computer":"c"}},"language":null,"super_host_audio":null})");
    Settings expected;
    expected.placement["z"] = {Edge::Left, 1.0, std::nullopt, std::nullopt, 0};
    expected.placement["y"] = {Edge::Right, 1.5, std::nullopt, std::nullopt, 7};
    expected.phone_screens["p"] = {"c", std::nullopt, 0};
    EXPECT_EQ(loaded, expected);

    loaded = load_text(R"({"placement":{"a":{"edge":"top","x":3}}})");
    EXPECT_EQ(loaded.placement["a"], (Placement{Edge::Top, 0.5, 3.0, std::nullopt, 0}));
    ASSERT_TRUE(Settings::save(loaded));
    EXPECT_NE(read_file(file).find(R"(      "offset": 0.5,
      "x": 3.0,
      "at": 0)"),
              std::string::npos);
}

TEST_F(SettingsFile, ArrayFormsGiveValuesByPosition) {
    auto loaded = load_text(R"([false,true,true,"ctrl",false,{"a":["right"],"b":["top",0,1,2,3]},
        "es",true,{"p":["c",null],"q":["c",2,9]},false,true,[false,true]])");
    Settings expected;
    expected.input = false;
    expected.paused = true;
    expected.mode = kiv::settings::PassMode::Ctrl;
    expected.corners = false;
    expected.placement["a"] = {Edge::Right, 0.5, std::nullopt, std::nullopt, 0};
    expected.placement["b"] = {Edge::Top, 0.0, 1.0, 2.0, 3};
    expected.language = "es";
    expected.welcomed = true;
    expected.phone_screens["p"] = {"c", std::nullopt, 0};
    expected.phone_screens["q"] = {"c", 2, 9};
    expected.translate_shortcuts = false;
    expected.super_host = true;
    expected.super_host_audio = std::array{false, true};
    EXPECT_EQ(loaded, expected);
    Settings first_only;
    first_only.input = false;
    EXPECT_EQ(load_text("[false]"), first_only);
}

TEST_F(SettingsFile, AnyFaultGivesTheWholeDefaultRecord) {
    const char* faulty[] = {
        R"({"paused":true,"mode":"fast"})",
        R"({"paused":true,"mode":"Push"})",
        R"({"paused":true,"placement":null})",
        R"({"paused":true,"placement":{"a":{"offset":0.5}}})",
        R"({"paused":true,"placement":{"a":{"edge":"left","offset":null}}})",
        R"({"paused":true,"placement":{"a":{"edge":"left","offset":"0.5"}}})",
        R"({"paused":true,"placement":{"a":{"edge":"left","at":-1}}})",
        R"({"paused":true,"placement":{"a":{"edge":"left","at":1.5}}})",
        R"({"paused":true,"placement":{"a":{"edge":"left","edge":"left"}}})",
        R"({"paused":true,"placement":{"a":[]}})",
        R"({"paused":true,"phone_screens":{"p":{"monitor":1}}})",
        R"({"paused":true,"phone_screens":{"p":{"computer":"c","monitor":4294967296}}})",
        R"({"paused":true,"phone_screens":{"p":["c"]}})",
        R"({"paused":true,"super_host_audio":[true]})",
        R"({"paused":true,"super_host_audio":[true,false,true]})",
        R"({"paused":true,"super_host_audio":[1,0]})",
        R"({"paused":true,"language":5})",
        R"({"paused":true,"input":1})",
        R"({"paused":true,"paused":true})",
        R"({"paused":true} {})",
        R"({"paused":true,})",
        R"([true,true,true,"push",true,{},null,false,{},true,false,null,0])",
        R"("paused")",
        "null",
        "{\"paused\":true,\"language\":\"\xff\"}",
    };
    for (const char* text : faulty)
        EXPECT_EQ(load_text(text), Settings{}) << text;
}

TEST_F(SettingsFile, AnUnreadableFileIsKeptAsideBeforeTheNextSave) {
    const std::string damaged = R"({"placement":{"a":{"edge":"left"}},"mode":"fast"})";
    EXPECT_EQ(load_text(damaged), Settings{});
    Settings changed;
    changed.paused = true;
    ASSERT_TRUE(Settings::save(changed));
    EXPECT_EQ(read_file(folder / "settings.json.ilegivel"), damaged);
    EXPECT_EQ(Settings::load(), changed);
    ASSERT_TRUE(Settings::save(Settings{}));
    EXPECT_FALSE(fs::exists(folder / "settings.json.ilegivel.1"));
}

TEST(SettingsSave, AFolderThatCannotBeWrittenIsReported) {
    TempDir dir;
    write_file(dir / "file", "");
    ScopedEnv home("KIV_HOME", (dir / "file" / "kiv").string());
    auto saved = Settings::save(Settings{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), "Not a directory");
}
