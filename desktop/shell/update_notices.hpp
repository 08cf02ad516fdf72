// The update-notice thread: a check 30 s after start and every 6 hours (or at once when a page
// asks), one notice per new version across restarts (marker files), and the quiet install of a
// ready update once the user has been idle long enough and no control is in progress. Written
// over injected parts so that a fake clock and a fake update module can drive it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "chan.hpp"
#include "error.hpp"
#include "shell/invoke.hpp"
#include "update/manifest.hpp"
#include "update/status.hpp"

namespace tessaloom {

struct UpdateParts {
    std::function<kiv::Result<kiv::update::Status>(bool download)> check;
    // Whether an update address is configured: without one only a check the user asks for runs.
    std::function<bool()> has_server;
    std::function<kiv::update::Status()> state;
    std::function<bool()> auto_on;
    std::function<std::optional<kiv::update::Manifest>()> ready_manifest;
    std::function<kiv::Result<std::filesystem::path>()> install_ready;
    // Whether this computer controls a peer or is controlled.
    std::function<bool()> control_in_progress;
    // Seconds since the last input; not a number when unknown.
    std::function<double()> idle_seconds;
    std::function<void(const std::string& title, const std::string& body)> notify;
    std::function<kiv::Result<void>(const std::filesystem::path& installed, bool background)>
        relaunch;
    std::filesystem::path markers;  // the folder of the marker files
};

class UpdateNotices {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds FIRST_CHECK{30};
    static constexpr std::chrono::seconds PERIOD{21600};
    static constexpr std::chrono::seconds SLICE{60};

    UpdateNotices(UpdateParts parts, Clock::time_point start,
                  Clock::duration first_check = FIRST_CHECK);
    // How long to wait for a message from `now`.
    Clock::duration wait(Clock::time_point now) const;
    // One wake-up at `now`, with the message that woke it, if any.
    void wake(Clock::time_point now, std::optional<bool> message);

  private:
    UpdateParts parts_;
    Clock::time_point deadline_;

    void check_and_announce(bool install_now, bool auto_on);
    void announce_once(const std::string& marker, const std::string& version,
                       std::string_view title_key, std::string_view body_key);
    void install_check(bool install_now, bool auto_on);
};

// The real parts: the update module, the daemon's status, the X idle time, the host's
// notifications and the relaunch of the shell. In test builds KIV_TEST_IDLE_SECONDS (whole
// seconds) stands for the idle time.
UpdateParts live_update_parts(const Context& context);

// The thread body; returns when every sender of `wake` is gone. In test builds
// KIV_TEST_FIRST_CHECK_SECONDS replaces the delay of the first check.
void update_notices(const Context& context, kiv::chan::Receiver<bool> wake);

// Seconds since the last keyboard or mouse input on the X display; not a number without a
// display or without its screen-saver extension.
double x11_idle_seconds();

}  // namespace tessaloom
