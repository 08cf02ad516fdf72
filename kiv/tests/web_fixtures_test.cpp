// The status records that the page tests serve from web/tests/fixtures/ are records the shell
// can produce: each one read into the status snapshot and written back by status_json gives
// the same JSON. The info and sound records get the same check once their writers exist.
#include <gtest/gtest.h>

#include <filesystem>

#include "daemon/status.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "settings.hpp"
#include "support/support.hpp"

namespace {

namespace fs = std::filesystem;

TEST(WebFixtures, StatusFixturesRoundTripThroughTheWriter) {
    const fs::path folder = fs::path(KIV_SOURCE_DIR) / "web" / "tests" / "fixtures";
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("status-"))
            continue;
        SCOPED_TRACE(name);
        const std::string text = kiv::test::read_file(entry.path());
        auto status = kiv::json::decode<kiv::daemon::Status>(text);
        ASSERT_TRUE(status.has_value()) << status.error().text();
        auto written = kiv::json::parse(kiv::daemon::status_json(*status));
        auto original = kiv::json::parse(text);
        ASSERT_TRUE(written.has_value() && original.has_value());
        EXPECT_TRUE(*written == *original) << kiv::daemon::status_json(*status);
        ++checked;
    }
    EXPECT_GE(checked, 6);
}

// The arrangement editor's `aplicar` records, captured by the page tests: the settings reader
// takes each one, so the editor never sends a record the program refuses.
TEST(WebFixtures, EditorSettingsRecordsAreReadable) {
    const fs::path folder = fs::path(KIV_SOURCE_DIR) / "web" / "tests" / "golden";
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("aplicar-"))
            continue;
        SCOPED_TRACE(name);
        auto settings = kiv::settings::parse_settings(kiv::test::read_file(entry.path()));
        ASSERT_TRUE(settings.has_value()) << settings.error().text();
        EXPECT_FALSE(settings->placement.empty());
        ++checked;
    }
    EXPECT_GE(checked, 3);
}

}  // namespace
