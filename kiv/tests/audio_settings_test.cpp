#include <gtest/gtest.h>

#include <cmath>

#include "audio/settings.hpp"
#include "support/support.hpp"

using kiv::audio::AudioSettings;
using kiv::test::read_file;
using kiv::test::ScopedEnv;
using kiv::test::TempDir;
using kiv::test::write_file;
namespace fs = std::filesystem;

namespace {

class AudioFile : public ::testing::Test {
  protected:
    TempDir dir;
    fs::path folder = dir / "a" / "kiv";
    fs::path file = folder / "audio.json";
    ScopedEnv home{"KIV_HOME", folder.string()};

    AudioSettings load_text(const std::string& text) {
        fs::create_directories(folder);
        write_file(file, text);
        return kiv::audio::load_settings();
    }
};

}  // namespace

TEST_F(AudioFile, SavedTextKeepsTheShortestFloatText) {
    EXPECT_EQ(kiv::audio::load_settings(), AudioSettings{});
    struct Case {
        AudioSettings settings;
        const char* text;
    } cases[] = {
        {{},
         "{\n  \"listen\": false,\n  \"mute_source\": false,\n  \"volume\": 1.0,\n  "
         "\"since\": 0\n}"},
        {{true, true, 0.7f, 1700000000123},
         "{\n  \"listen\": true,\n  \"mute_source\": true,\n  \"volume\": 0.7,\n  \"since\": "
         "1700000000123\n}"},
        {{false, false, 0.1f, 18446744073709551615u},
         "{\n  \"listen\": false,\n  \"mute_source\": false,\n  \"volume\": 0.1,\n  \"since\": "
         "18446744073709551615\n}"},
        {{false, false, 0.0f, 0},
         "{\n  \"listen\": false,\n  \"mute_source\": false,\n  \"volume\": 0.0,\n  "
         "\"since\": 0\n}"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(kiv::audio::save_settings(c.settings));
        EXPECT_EQ(read_file(file), c.text);
        EXPECT_EQ(kiv::audio::load_settings(), c.settings);
    }
    EXPECT_FALSE(fs::exists(folder / "audio.json.tmp"));
}

TEST_F(AudioFile, ReadingIsLenientAboutMembersAndStrictAboutValues) {
    AudioSettings listening;
    listening.listen = true;
    EXPECT_EQ(load_text(R"({"listen":true})"), listening);
    EXPECT_EQ(load_text(R"( {"since":5,"listen":true,"other":[1],"volume":1} )"),
              (AudioSettings{true, false, 1.0f, 5}));
    for (const char* text :
         {R"({"listen":true,"since":-1})", R"({"listen":true,"since":1.0})",
          R"({"listen":true,"volume":null})", R"({"listen":1})", R"({"listen":true,"listen":true})",
          R"({"listen":true}x)", "", "true"}) {
        EXPECT_EQ(load_text(text), AudioSettings{}) << text;
    }
}

TEST_F(AudioFile, ANonFiniteVolumeIsWrittenAsNullAndReadsAsDefaults) {
    ASSERT_TRUE(kiv::audio::save_settings({true, false, NAN, 3}));
    EXPECT_NE(read_file(file).find("\"volume\": null"), std::string::npos);
    EXPECT_EQ(kiv::audio::load_settings(), AudioSettings{});
}

TEST(AudioSave, FailuresNameTheFile) {
    TempDir dir;
    write_file(dir / "file", "");
    {
        ScopedEnv home("KIV_HOME", (dir / "file" / "kiv").string());
        auto saved = kiv::audio::save_settings({});
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().text(), "Not a directory");
    }
    fs::create_directories(dir / "kiv" / "audio.json");  // a folder in the file's place
    ScopedEnv home("KIV_HOME", (dir / "kiv").string());
    auto saved = kiv::audio::save_settings({});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), "gravando " + (dir / "kiv" / "audio.json").string());
}
