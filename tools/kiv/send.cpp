// kiv send PEER FILE: the file to a paired device, through the daemon that `kiv run` keeps or,
// with none running, by this process itself.
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "commands.hpp"
#include "daemon/local_control.hpp"
#include "identity.hpp"
#include "say.hpp"
#include "transfer/transfer.hpp"

namespace kiv::cli {
namespace {

using daemon::local::Client;
using daemon::local::Request;

// Prints where the peer saved the file, as the last line: after this process's own log lines.
int sent(const std::string& saved) {
    say_flush();
    print_line(saved);
    return 0;
}

// With no daemon running, this process finds the peer (PEER as a part of its name) itself.
int send_alone(const std::string& peer, transfer::Source& source) {
    auto identity = identity::Identity::load_or_create();
    if (!identity)
        return failed(identity.error());
    auto opened = transfer::open(*identity, peer, channel::Role::Transfer);
    if (!opened)
        return failed(opened.error());
    auto saved = transfer::send_over(*opened->channel, source, opened->record.name);
    return saved ? sent(*saved) : failed(saved.error());
}

int send(Args args) {
    if (args.size() != 2)
        return usage_error("uso: kiv send DISPOSITIVO ARQUIVO");
    std::error_code error;
    auto path = std::filesystem::absolute(args[1], error);
    if (error)
        return failed(Error(fmt::format("abrindo {}", args[1]), Error(error.message())));
    // Opened here on both roads, so that a folder or a missing file fails before anything is sent.
    auto source = transfer::open_source(path);
    if (!source)
        return failed(source.error());
    Request request{"send", std::nullopt, args[0], std::nullopt};
    request.path = path.string();
    auto client = Client::request(request);
    if (!client && daemon::local::no_daemon(client.error()))
        return send_alone(args[0], *source);
    if (!client)
        return failed(client.error());
    auto answer = client->answer_when_done();
    if (!answer)
        return failed(answer.error());
    const auto* saved = answer->find("path");
    if (saved == nullptr || saved->get<std::string>() == nullptr)
        return failed(Error("resposta sem o caminho salvo"));
    return sent(*saved->get<std::string>());
}

const Registration send_registration(
    {"send", "send DISPOSITIVO ARQUIVO  manda um arquivo a um dispositivo pareado", send});

}  // namespace
}  // namespace kiv::cli
