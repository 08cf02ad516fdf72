// kiv status, kiv events, kiv apply FILE, kiv forget PEER: requests to the daemon that `kiv run`
// keeps, through its local control socket. The executable runs them itself (program.hpp).
#include <cstdio>
#include <string>

#include "commands.hpp"
#include "daemon/local_control.hpp"
#include "file.hpp"
#include "json/writer.hpp"
#include "peers.hpp"

namespace kiv::cli {
namespace {

using daemon::local::Client;
using daemon::local::Request;

// Sends the request and waits for the daemon's answer, kept in `answer`; the connection stays
// open for what follows it.
Result<Client> ask(const Request& request, json::Value& answer) {
    auto client = Client::request(request);
    if (!client)
        return client;
    auto answered = client->answer();
    if (!answered)
        return std::unexpected(answered.error());
    answer = std::move(*answered);
    return client;
}

int status(Args args) {
    if (!args.empty())
        return usage_error("uso: kiv status");
    json::Value answer;
    if (auto client = ask({"status", std::nullopt, std::nullopt, std::nullopt}, answer); !client)
        return failed(client.error());
    const auto* snapshot = answer.find("status");
    if (snapshot == nullptr)
        return failed(Error("resposta sem o estado"));
    print_line(json::write(*snapshot, json::Style::Indented));
    return 0;
}

int events(Args args) {
    if (!args.empty())
        return usage_error("uso: kiv events");
    json::Value answer;
    auto client = ask({"events", std::nullopt, std::nullopt, std::nullopt}, answer);
    if (!client)
        return failed(client.error());
    while (true) {
        auto line = client->next_line();
        if (!line)
            return failed(line.error());
        if (!*line)
            return 0;
        // The daemon ends a stream it had to drop with an error line.
        if ((*line)->starts_with(R"({"ok":false)"))
            return failed(daemon::local::answer_of(**line).error());
        print_line(**line);
    }
}

int apply(Args args) {
    if (args.size() != 1)
        return usage_error("uso: kiv apply ARQUIVO");
    // No request can be longer, so reading stops there (a device such as /dev/zero never ends).
    auto text = file::read(args[0], daemon::local::MAX_REQUEST);
    if (!text)
        return failed(Error(args[0], text.error()));
    auto settings = settings::parse_settings(*text);
    if (!settings)
        return failed(Error(args[0], settings.error()));
    json::Value answer;
    auto client = ask({"apply", std::move(*settings), std::nullopt, std::nullopt}, answer);
    if (!client)
        return failed(client.error());
    // The rest was applied; what was left out is said, and the exit stays 0.
    const auto* ignored = answer.find("ignored");
    const auto* lines = ignored ? ignored->get<json::Array>() : nullptr;
    for (const auto& line : lines ? *lines : json::Array{}) {
        if (const auto* said = line.get<std::string>())
            std::fprintf(stderr, "%s\n", said->c_str());
    }
    return 0;
}

int forget(Args args) {
    if (args.size() != 1)
        return usage_error("uso: kiv forget DISPOSITIVO");
    auto id = identity::paired_id(args[0]);
    if (!id)
        return failed(id.error());
    json::Value answer;
    auto client = ask({"forget", std::nullopt, *id, std::nullopt}, answer);
    return client ? 0 : failed(client.error());
}

const Registration status_registration(
    {"status", "status               o estado deste computador e dos pareados (JSON)", status});
const Registration events_registration(
    {"events", "events               os eventos do daemon, um JSON por linha", events});
const Registration apply_registration(
    {"apply", "apply ARQUIVO        aplica os ajustes do arquivo (settings.json)", apply});
const Registration forget_registration(
    {"forget", "forget DISPOSITIVO   esquece um dispositivo pareado (nome ou id)", forget});

}  // namespace
}  // namespace kiv::cli
