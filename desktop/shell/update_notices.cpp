#include "shell/update_notices.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "file.hpp"
#include "home.hpp"
#include "say.hpp"
#include "shell/entry.hpp"
#include "shell/setup.hpp"
#include "shell/shared.hpp"
#include "shell/texts.hpp"
#include "text.hpp"
#include "update/check.hpp"
#include "update/install.hpp"
#include "update/prefs.hpp"
#include "update/settings.hpp"

namespace tessaloom {
namespace {

constexpr double IDLE_THRESHOLD = 600;
constexpr double URGENT_IDLE_THRESHOLD = 60;

#ifdef KIV_TEST_HOOKS
// Whole seconds from a test build's environment variable; nothing when unset or not a number.
std::optional<int> test_seconds(const char* name) {
    const char* text = std::getenv(name);
    if (!text)
        return std::nullopt;
    return kiv::text::parse_decimal<int>(text);
}
#endif

std::function<double()> idle_source() {
#ifdef KIV_TEST_HOOKS
    if (auto forced = test_seconds("KIV_TEST_IDLE_SECONDS"))
        return [seconds = double(*forced)] { return seconds; };
#endif
    return x11_idle_seconds;
}

UpdateNotices::Clock::duration first_check_delay() {
#ifdef KIV_TEST_HOOKS
    if (auto shortened = test_seconds("KIV_TEST_FIRST_CHECK_SECONDS"))
        return std::chrono::seconds(*shortened);
#endif
    return UpdateNotices::FIRST_CHECK;
}

}  // namespace

UpdateNotices::UpdateNotices(UpdateParts parts, Clock::time_point start,
                             Clock::duration first_check)
    : parts_(std::move(parts)), deadline_(start + first_check) {}

UpdateNotices::Clock::duration UpdateNotices::wait(Clock::time_point now) const {
    auto left = deadline_ > now ? deadline_ - now : Clock::duration::zero();
    return std::min<Clock::duration>(left, SLICE);
}

void UpdateNotices::wake(Clock::time_point now, std::optional<bool> message) {
    bool auto_on = parts_.auto_on();
    bool install_now = message.value_or(false);
    if (message || now >= deadline_) {
        deadline_ = now + PERIOD;
        // Without an update address only a check the user asks for runs: it says why it cannot.
        if (message || parts_.has_server())
            check_and_announce(install_now, auto_on);
    }
    install_check(install_now, auto_on);
}

void UpdateNotices::check_and_announce(bool install_now, bool auto_on) {
    // A failed check logs itself and announces nothing.
    auto checked = parts_.check(auto_on || install_now).value_or(kiv::update::Nada{});
    if (const auto* available = std::get_if<kiv::update::Disponivel>(&checked)) {
        if (!auto_on)
            announce_once("versao-avisada", available->versao, "new_version", "new_version_body");
    } else if (const auto* ready = std::get_if<kiv::update::Pronta>(&checked)) {
        if (!install_now)
            announce_once("versao-pronta-avisada", ready->versao, "update_ready",
                          "update_ready_body");
    }
}

// A marker that cannot be read counts as not announced; one that cannot be written lets the
// version be announced again.
void UpdateNotices::announce_once(const std::string& marker, const std::string& version,
                                  std::string_view title_key, std::string_view body_key) {
    auto path = parts_.markers / marker;
    auto stored = kiv::file::read(path, 4096);
    if (stored && *stored == version)
        return;
    (void)kiv::file::write_replacing(path, parts_.markers / (marker + ".novo"), version,
                                     kiv::file::Access::shared);
    parts_.notify(ui_text(title_key), ui_text(body_key, version));
}

void UpdateNotices::install_check(bool install_now, bool auto_on) {
    auto state = parts_.state();
    const auto* ready = std::get_if<kiv::update::Pronta>(&state);
    if (!ready)
        return;
    auto manifest = parts_.ready_manifest();
    bool urgent = manifest && manifest->versao == ready->versao && manifest->urgente;
    double threshold = urgent ? URGENT_IDLE_THRESHOLD : IDLE_THRESHOLD;
    bool quiet = !parts_.control_in_progress();
    double idle = parts_.idle_seconds();
    bool idle_enough = std::isfinite(idle) && std::floor(std::max(idle, 0.0)) >= threshold;
    if (!install_now && !(auto_on && quiet && idle_enough))
        return;
    // A failed installation logs itself.
    auto installed = parts_.install_ready();
    if (!installed)
        return;
    if (auto relaunched = parts_.relaunch(*installed, !install_now); !relaunched)
        kiv::say(fmt::format("atualização: {}", relaunched.error().chain()));
}

UpdateParts live_update_parts(const Context& context) {
    UpdateParts parts;
    parts.check = [](bool download) { return kiv::update::check(std::string(VERSION), download); };
    parts.has_server = [] { return kiv::update::server_base().has_value(); };
    parts.state = kiv::update::state;
    parts.auto_on = kiv::update::auto_update;
    parts.ready_manifest = kiv::update::ready_manifest;
    parts.install_ready = kiv::update::install_ready;
    auto shared = context.shared;
    parts.control_in_progress = [shared] {
        auto status = shared->daemon.status();
        return status.controlling.has_value() || status.controlled_by.has_value();
    };
    parts.idle_seconds = idle_source();
    Host& host = context.host;
    parts.notify = [&host](const std::string& title, const std::string& body) {
        (void)host.notify(title, body);
    };
    parts.relaunch = [context](const std::filesystem::path& installed, bool background) {
        return relaunch_after_update(context, installed, background);
    };
    parts.markers = kiv::identity::home();
    return parts;
}

void update_notices(const Context& context, kiv::chan::Receiver<bool> wake) {
    UpdateNotices notices(live_update_parts(context), UpdateNotices::Clock::now(),
                          first_check_delay());
    while (true) {
        auto message = wake.recv_timeout(notices.wait(UpdateNotices::Clock::now()));
        if (!message && message.error() == kiv::chan::RecvError::Disconnected)
            return;
        notices.wake(UpdateNotices::Clock::now(),
                     message ? std::optional<bool>(*message) : std::nullopt);
    }
}

}  // namespace tessaloom
