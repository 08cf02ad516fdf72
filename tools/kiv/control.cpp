// kiv status, kiv events, kiv apply FILE, kiv forget PEER: requests to the daemon that `kiv run`
// keeps, through its local control socket.
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands.hpp"
#include "daemon/local_control.hpp"
#include "file.hpp"
#include "json/writer.hpp"
#include "peers.hpp"

namespace kiv::cli {
namespace {

using daemon::local::Client;
using daemon::local::Request;

int failed(const Error& error) {
    std::fprintf(stderr, "%s\n", error.text().c_str());
    return 1;
}

void print_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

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
        return failed(Error(fmt::format("{}: {}", args[0], text.error().text())));
    auto settings = settings::parse_settings(*text);
    if (!settings)
        return failed(Error(fmt::format("{}: {}", args[0], settings.error().text())));
    json::Value answer;
    auto client = ask({"apply", std::move(*settings), std::nullopt, std::nullopt}, answer);
    return client ? 0 : failed(client.error());
}

// The identifier of the paired device given by its identifier or by its name.
Result<std::string> paired_id(const std::string& wanted) {
    std::vector<std::string> named;
    for (const auto& peer : identity::load_peers()) {
        if (peer.id == wanted)
            return peer.id;
        if (peer.name == wanted)
            named.push_back(peer.id);
    }
    if (named.size() == 1)
        return named.front();
    if (named.empty())
        return fail(fmt::format("nenhum dispositivo pareado se chama {}", wanted));
    return fail(fmt::format("há {} dispositivos pareados chamados {}; use o identificador",
                            named.size(), wanted));
}

int forget(Args args) {
    if (args.size() != 1)
        return usage_error("uso: kiv forget DISPOSITIVO");
    auto id = paired_id(args[0]);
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
