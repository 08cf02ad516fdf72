// The client's side of the local control socket: all the front end's `kiv status`, `kiv events`,
// `kiv apply` and `kiv forget` link, apart from the daemon.
#include <sys/socket.h>

#include <cerrno>
#include <limits>

#include <fmt/format.h>

#include "daemon/local_control.hpp"
#include "daemon/local_lines.hpp"
#include "home.hpp"
#include "json/record.hpp"

namespace kiv::daemon::local {
namespace {

// The start of the error of a client that found no daemon.
constexpr std::string_view NO_DAEMON = "nenhum kiv rodando";

}  // namespace

std::filesystem::path socket_path() {
    return identity::home() / "kiv.sock";
}

std::string request_line(const Request& request) {
    // Texts, flags and numbers only: writing cannot fail.
    return json::encode(request).value_or(std::string());
}

Result<json::Value> answer_of(std::string_view line) {
    auto value = json::parse(line);
    if (!value)
        return std::unexpected(value.error());
    const auto* ok = value->find("ok");
    if (ok != nullptr && ok->get<bool>() != nullptr && *ok->get<bool>())
        return value;
    const auto* error = value->find("error");
    if (error != nullptr && error->get<std::string>() != nullptr)
        return fail(*error->get<std::string>());
    return fail("resposta inesperada do kiv");
}

bool no_daemon(const Error& error) {
    return error.text().starts_with(NO_DAEMON);
}

Result<Client> Client::request(const Request& request, std::chrono::milliseconds timeout) {
    auto line = request_line(request);
    if (line.size() > MAX_REQUEST)
        return fail("pedido longo demais");
    auto path = socket_path();
    int error_number = 0;
    auto socket = dial(path, error_number, timeout);
    if (!socket && (error_number == ENOENT || error_number == ECONNREFUSED))
        return fail(fmt::format("{} com a pasta {} (inicie com `kiv run`)", NO_DAEMON,
                                path.parent_path().string()));
    if (!socket && error_number == EAGAIN)
        return fail(NO_ANSWER);
    if (!socket)
        return std::unexpected(socket.error());
    Client client(std::move(*socket));
    if (auto sent = write_line(client.socket_.fd(), std::move(line)); !sent) {
        // A daemon that refused the client at once answered before closing.
        auto refusal = client.answer();
        return std::unexpected(refusal ? sent.error() : refusal.error());
    }
    return client;
}

Result<std::optional<std::string>> Client::next_line() {
    return read_line(socket_.fd(), buffer_, std::numeric_limits<std::size_t>::max(), NO_ANSWER);
}

Result<json::Value> Client::answer_when_done() {
    set_timeout(socket_.fd(), SO_RCVTIMEO, std::chrono::milliseconds(0));
    return answer();
}

Result<json::Value> Client::answer() {
    auto line = next_line();
    // Whatever follows the answer (the lines of an event stream) comes when it comes.
    set_timeout(socket_.fd(), SO_RCVTIMEO, std::chrono::milliseconds(0));
    if (!line)
        return std::unexpected(line.error());
    if (!*line)
        return fail("o kiv fechou a conexão sem responder");
    return answer_of(**line);
}

}  // namespace kiv::daemon::local
