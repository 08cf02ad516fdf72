// kiv update [check|download|install|move|auto [on|off]]: self-update through the daemon that
// `kiv run` keeps; each prints the daemon's answer as JSON.
#include <cstdio>

#include "commands.hpp"
#include "daemon/local_control.hpp"
#include "json/writer.hpp"

namespace kiv::cli {
namespace {

using daemon::local::Client;
using daemon::local::Request;

Result<std::optional<bool>> auto_choice(Args args) {
    if (args.size() == 1)
        return std::nullopt;
    if (args.size() == 2 && (args[1] == "on" || args[1] == "off"))
        return std::optional(args[1] == "on");
    return fail("uso: kiv update auto [on|off]");
}

Result<Request> request_for(Args args) {
    Request request{"update", std::nullopt, std::nullopt, std::nullopt};
    if (args.empty())
        return request;
    const std::string& action = args[0];
    if (action == "auto") {
        auto choice = auto_choice(args);
        if (!choice)
            return std::unexpected(choice.error());
        request.request = "update-auto";
        request.on = *choice;
        return request;
    }
    if (args.size() == 1 &&
        (action == "check" || action == "download" || action == "install" || action == "move")) {
        request.request = "update-" + action;
        return request;
    }
    return fail("uso: kiv update [check|download|install|move|auto [on|off]]");
}

int update(Args args) {
    auto request = request_for(args);
    if (!request)
        return usage_error(request.error().text());
    auto client = Client::request(*request);
    auto answer = client ? client->answer() : Result<json::Value>(std::unexpected(client.error()));
    if (!answer)
        return failed(answer.error());
    const auto* result = answer->find("result");
    std::puts(result ? json::write(*result).c_str() : "null");
    return 0;
}

const Registration registration(
    {"update", "update [check|download|install|move|auto [on|off]]  atualização do Tessaloom",
     update});

}  // namespace
}  // namespace kiv::cli
