#include "daemon/update_requests.hpp"

#include <fmt/format.h>

#include "json/escape.hpp"
#include "update/check.hpp"
#include "update/install.hpp"
#include "update/move.hpp"
#include "update/prefs.hpp"
#include "update/status.hpp"

namespace kiv::daemon::local {
namespace {

Reply status_reply(const Result<update::Status>& status) {
    if (!status)
        return {std::unexpected(status.error()), {}};
    return {update::status_to_json(*status), {}};
}

// Installs the ready release (checking and downloading first when none is ready), relaunches
// the installed bundle and stops this daemon.
Reply install(const Relaunch& relaunch) {
    if (!std::holds_alternative<update::Pronta>(update::state())) {
        auto checked = update::check(relaunch.running_version, true);
        if (!checked)
            return {std::unexpected(checked.error()), {}};
    }
    auto bundle = update::install_ready();
    if (!bundle)
        return {std::unexpected(bundle.error()), {}};
    if (auto started = relaunch.start(*bundle); !started)
        return {std::unexpected(started.error()), {}};
    return {update::status_to_json(update::state()), relaunch.end};
}

Reply move(const Relaunch& relaunch) {
    auto target = update::move_to_applications();
    if (!target)
        return {std::unexpected(target.error()), {}};
    if (auto started = relaunch.start(*target); !started)
        return {std::unexpected(started.error()), {}};
    std::string path;
    json::append_string(path, target->string());
    return {path, relaunch.end};
}

Reply preference(const Request& request) {
    if (request.on) {
        if (auto stored = update::set_auto_update(*request.on); !stored)
            return {std::unexpected(stored.error()), {}};
    }
    return {fmt::format(R"({{"automatica":{}}})", update::auto_update()), {}};
}

std::optional<Reply> answer(const Request& request, const Relaunch& relaunch) {
    const std::string& name = request.request;
    if (name == "update")
        return status_reply(update::state());
    if (name == "update-check" || name == "update-download")
        return status_reply(update::check(relaunch.running_version, name == "update-download"));
    if (name == "update-install")
        return install(relaunch);
    if (name == "update-move")
        return move(relaunch);
    if (name == "update-auto")
        return preference(request);
    return std::nullopt;
}

}  // namespace

Extension update_extension(Relaunch relaunch) {
    return [relaunch = std::move(relaunch)](const Request& request) {
        return answer(request, relaunch);
    };
}

}  // namespace kiv::daemon::local
