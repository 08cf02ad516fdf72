// The update-notice thread's body over a fake update module and a fake clock: the schedule of
// checks, the notices once per version across restarts, and when a ready update installs.
#include <gtest/gtest.h>

#include <cmath>

#include "shell/update_notices.hpp"
#include "support/support.hpp"

namespace tessaloom {
namespace {

using namespace std::chrono_literals;
using Clock = UpdateNotices::Clock;
namespace u = kiv::update;

struct FakeUpdate {
    u::Status status = u::Nada{};
    u::Status after_check = u::Nada{};
    bool auto_on = false;
    bool server = true;
    bool control = false;
    double idle = 0;
    std::optional<u::Manifest> manifest;
    std::vector<bool> checks;  // the download permission of each check
    std::vector<std::string> notices;
    std::vector<bool> relaunches;  // the background flag of each relaunch

    UpdateParts parts(const std::filesystem::path& markers) {
        UpdateParts p;
        p.check = [this](bool download) -> kiv::Result<u::Status> {
            checks.push_back(download);
            status = after_check;
            return status;
        };
        p.has_server = [this] { return server; };
        p.state = [this] { return status; };
        p.auto_on = [this] { return auto_on; };
        p.ready_manifest = [this] { return manifest; };
        p.install_ready = [this]() -> kiv::Result<std::filesystem::path> { return "/opt/novo"; };
        p.control_in_progress = [this] { return control; };
        p.idle_seconds = [this] { return idle; };
        p.notify = [this](const std::string& title, const std::string&) {
            notices.push_back(title);
        };
        p.relaunch = [this](const std::filesystem::path&, bool background) -> kiv::Result<void> {
            relaunches.push_back(background);
            return {};
        };
        p.markers = markers;
        return p;
    }
};

class Notices : public ::testing::Test {
  protected:
    kiv::test::TempDir markers;
    kiv::test::ScopedEnv language{"LANGUAGE", "en"};
    FakeUpdate fake;
    Clock::time_point start = Clock::now();
    std::optional<UpdateNotices> notices{std::in_place, fake.parts(markers.path()), start};

    void at(Clock::duration since_start, std::optional<bool> message = std::nullopt) {
        notices->wake(start + since_start, message);
    }
    void restart() { notices.emplace(fake.parts(markers.path()), start); }
};

TEST_F(Notices, ScheduleAndCheckNow) {
    EXPECT_EQ(notices->wait(start), 30s);
    at(29s);
    EXPECT_TRUE(fake.checks.empty());
    at(30s);
    EXPECT_EQ(fake.checks.size(), 1u);
    EXPECT_EQ(notices->wait(start + 30s), 60s);
    at(30s + 21599s);
    EXPECT_EQ(fake.checks.size(), 1u);
    at(30s + 21600s);
    EXPECT_EQ(fake.checks.size(), 2u);
    // A check-now two hours later runs at once and moves the next one six hours after it.
    auto asked = 30s + 21600s + 2h;
    at(asked, false);
    EXPECT_EQ(fake.checks.size(), 3u);
    at(asked + 21599s);
    EXPECT_EQ(fake.checks.size(), 3u);
    at(asked + 21600s);
    EXPECT_EQ(fake.checks.size(), 4u);
}

// Without an update address the schedule asks nothing (and so logs no failure); a check the
// user asks for still runs and answers why it cannot.
TEST_F(Notices, WithoutAnAddressOnlyAskedChecksRun) {
    fake.server = false;
    at(30s);
    EXPECT_EQ(notices->wait(start + 30s), 60s);
    at(30s + 21600s);
    EXPECT_TRUE(fake.checks.empty());
    at(30s + 21601s, false);
    at(30s + 21602s, true);
    EXPECT_EQ(fake.checks, (std::vector<bool>{false, true}));
}

TEST_F(Notices, AVersionIsAnnouncedOnceAcrossRestarts) {
    fake.after_check = u::Disponivel{"2.0.0", {}};
    at(30s);
    at(0s, false);
    restart();
    at(30s);
    EXPECT_EQ(fake.notices.size(), 1u);
    EXPECT_EQ(kiv::test::read_file(markers / "versao-avisada"), "2.0.0");
    fake.after_check = u::Disponivel{"2.1.0", {}};
    at(40s, false);
    EXPECT_EQ(fake.notices.size(), 2u);
    // With automatic updates on, nothing is announced as available.
    fake.auto_on = true;
    fake.after_check = u::Disponivel{"2.2.0", {}};
    at(50s, false);
    EXPECT_EQ(fake.notices.size(), 2u);
    EXPECT_EQ(fake.checks, (std::vector<bool>{false, false, false, false, true}));
}

TEST_F(Notices, AutomaticInstallWaitsForIdleAndNoControl) {
    fake.auto_on = true;
    fake.after_check = u::Pronta{"2.0.0", {}};
    struct Case {
        double idle;
        bool control;
        bool urgent;
        std::string manifest_version;
        bool installs;
    };
    const Case cases[] = {
        {599, false, false, "2.0.0", false},  {600, false, false, "2.0.0", true},
        {600.9, true, false, "2.0.0", false}, {59, false, true, "2.0.0", false},
        {60, false, true, "2.0.0", true},     {60, false, true, "1.9.0", false},
        {NAN, false, true, "2.0.0", false},
    };
    for (const auto& c : cases) {
        fake = FakeUpdate{};
        fake.status = u::Pronta{"2.0.0", {}};
        fake.auto_on = true;
        fake.control = c.control;
        fake.idle = c.idle;
        fake.manifest = u::Manifest{};
        fake.manifest->versao = c.manifest_version;
        fake.manifest->urgente = c.urgent;
        restart();
        at(1s);
        EXPECT_EQ(fake.relaunches, c.installs ? std::vector<bool>{true} : std::vector<bool>{})
            << c.idle << " " << c.control << " " << c.urgent;
    }
}

TEST_F(Notices, AskedInstallDownloadsAndRelaunchesInFront) {
    fake.after_check = u::Pronta{"2.0.0", {}};
    fake.idle = NAN;
    at(1s, true);
    EXPECT_EQ(fake.checks, std::vector<bool>{true});
    EXPECT_EQ(fake.relaunches, std::vector<bool>{false});
    EXPECT_TRUE(fake.notices.empty());
}

TEST_F(Notices, WithAutomaticUpdatesOffNothingInstallsUntilAsked) {
    fake.status = u::Pronta{"2.0.0", {}};
    fake.after_check = fake.status;
    fake.idle = 100000;
    at(30s);
    at(90s);
    EXPECT_TRUE(fake.relaunches.empty());
    EXPECT_EQ(fake.notices.size(), 1u);  // the ready notice
    at(100s, true);
    EXPECT_EQ(fake.relaunches, std::vector<bool>{false});
}

}  // namespace
}  // namespace tessaloom
