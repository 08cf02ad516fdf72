#include "update_requests.hpp"

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include "commands.hpp"
#include "json/escape.hpp"
#include "update/check.hpp"
#include "update/install.hpp"
#include "update/move.hpp"
#include "update/prefs.hpp"
#include "update/status.hpp"

namespace kiv::cli {
namespace {

using daemon::local::Reply;
using daemon::local::Request;

// After the answer has gone out, this daemon ends as if asked to (SIGTERM, which `kiv run`
// waits for); the relaunched one waits for it to be gone.
void stop_this_daemon() {
    ::kill(::getpid(), SIGTERM);
}

Reply status_reply(const Result<update::Status>& status) {
    if (!status)
        return {std::unexpected(status.error()), {}};
    return {update::status_to_json(*status), {}};
}

// Installs the ready release (checking and downloading first when none is ready), relaunches
// the installed bundle and stops this daemon.
Reply install(const std::vector<std::string>& run_options) {
    if (!std::holds_alternative<update::Pronta>(update::state())) {
        auto checked = update::check(std::string(VERSION), true);
        if (!checked)
            return {std::unexpected(checked.error()), {}};
    }
    auto bundle = update::install_ready();
    if (!bundle)
        return {std::unexpected(bundle.error()), {}};
    if (auto started = update::relaunch(*bundle, run_options, {"run"}); !started)
        return {std::unexpected(started.error()), {}};
    return {update::status_to_json(update::state()), stop_this_daemon};
}

Reply move(const std::vector<std::string>& run_options) {
    auto target = update::move_to_applications();
    if (!target)
        return {std::unexpected(target.error()), {}};
    if (auto started = update::relaunch(*target, run_options, {"run"}); !started)
        return {std::unexpected(started.error()), {}};
    std::string path;
    json::append_string(path, target->string());
    return {path, stop_this_daemon};
}

Reply preference(const Request& request) {
    if (request.on) {
        if (auto stored = update::set_auto_update(*request.on); !stored)
            return {std::unexpected(stored.error()), {}};
    }
    return {fmt::format(R"({{"automatica":{}}})", update::auto_update()), {}};
}

std::optional<Reply> answer(const Request& request, const std::vector<std::string>& run_options) {
    const std::string& name = request.request;
    if (name == "update")
        return status_reply(update::state());
    if (name == "update-check" || name == "update-download")
        return status_reply(update::check(std::string(VERSION), name == "update-download"));
    if (name == "update-install")
        return install(run_options);
    if (name == "update-move")
        return move(run_options);
    if (name == "update-auto")
        return preference(request);
    return std::nullopt;
}

}  // namespace

daemon::local::Extension update_extension(std::vector<std::string> run_options) {
    return [run_options = std::move(run_options)](const Request& request) {
        return answer(request, run_options);
    };
}

}  // namespace kiv::cli
