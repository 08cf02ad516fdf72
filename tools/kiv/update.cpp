// kiv update [check|download|install|move|auto [on|off]]: self-update through the daemon that
// `kiv run` keeps; each prints the daemon's answer as JSON. A request that takes the daemon's
// update operation (check, download, install, move) is waited for until it ends, however long a
// download lasts: meanwhile the download's progress goes to standard error, and Ctrl+C leaves
// the daemon at its work and says how to follow it.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "commands.hpp"
#include "daemon/local_control.hpp"
#include "json/writer.hpp"

namespace kiv::cli {
namespace {

using daemon::local::Client;
using daemon::local::Request;

// How often the status is asked for while an operation runs.
constexpr std::chrono::milliseconds PROGRESS_POLL{500};
// The exit code of a command ended by Ctrl+C.
constexpr int INTERRUPTED = 128 + SIGINT;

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

// Whether the request waits for the daemon's update operation (a download may take minutes).
bool takes_the_operation(const Request& request) {
    return request.request != "update" && request.request != "update-auto";
}

// "baixando VERSAO: FEITO de TOTAL bytes" while the daemon downloads, else nothing.
std::optional<std::string> download_progress() {
    auto client = Client::request({"update", std::nullopt, std::nullopt, std::nullopt});
    auto answer = client ? client->answer() : Result<json::Value>(std::unexpected(client.error()));
    const auto* status = answer ? answer->find("result") : nullptr;
    const auto* estado = status ? status->find("estado") : nullptr;
    if (estado == nullptr || estado->get<std::string>() == nullptr ||
        *estado->get<std::string>() != "baixando")
        return std::nullopt;
    const auto* versao = status->find("versao");
    const auto* feito = status->find("feito");
    const auto* total = status->find("total");
    if (!versao || !versao->get<std::string>() || !feito || !feito->get<std::uint64_t>() ||
        !total || !total->get<std::uint64_t>())
        return std::nullopt;
    return fmt::format("baixando {}: {} de {} bytes", *versao->get<std::string>(),
                       *feito->get<std::uint64_t>(), *total->get<std::uint64_t>());
}

// Ctrl+C as a descriptor that becomes readable, for as long as this object lives.
class CtrlC {
  public:
    CtrlC() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
        fd_ = ::signalfd(-1, &set_, SFD_CLOEXEC);
    }
    ~CtrlC() {
        if (fd_ >= 0)
            ::close(fd_);
        pthread_sigmask(SIG_UNBLOCK, &set_, nullptr);
    }
    CtrlC(const CtrlC&) = delete;
    CtrlC& operator=(const CtrlC&) = delete;
    int fd() const { return fd_; }
    // Takes the pending Ctrl+C, so that it does not end the process once unblocked.
    void take() const {
        signalfd_siginfo info{};
        (void)!::read(fd_, &info, sizeof info);
    }

  private:
    sigset_t set_{};
    int fd_ = -1;
};

int print_answer(const Result<json::Value>& answer) {
    if (!answer)
        return failed(answer.error());
    const auto* result = answer->find("result");
    std::puts(result ? json::write(*result).c_str() : "null");
    return 0;
}

// Waits for the answer without a time limit, printing each new download progress line.
int wait_for_operation(Client& client, const std::string& action) {
    CtrlC ctrl_c;
    std::optional<std::string> shown;
    while (true) {
        pollfd watch[2] = {{client.fd(), POLLIN, 0}, {ctrl_c.fd(), POLLIN, 0}};
        if (::poll(watch, 2, static_cast<int>(PROGRESS_POLL.count())) < 0 && errno != EINTR)
            return failed(Error(errno_text(errno)));
        if (watch[1].revents & POLLIN) {
            ctrl_c.take();
            std::fprintf(stderr,
                         "interrompido: o kiv continua com `kiv update %s` em segundo plano; "
                         "acompanhe com `kiv update` ou `kiv events`\n",
                         action.c_str());
            return INTERRUPTED;
        }
        if (watch[0].revents != 0)
            return print_answer(client.answer_when_done());
        auto progress = download_progress();
        if (progress && progress != shown)
            std::fprintf(stderr, "%s\n", progress->c_str());
        shown = progress;
    }
}

int update(Args args) {
    auto request = request_for(args);
    if (!request)
        return usage_error(request.error().text());
    auto client = Client::request(*request);
    if (!client)
        return failed(client.error());
    if (takes_the_operation(*request))
        return wait_for_operation(*client, args[0]);
    return print_answer(client->answer());
}

const Registration update_registration(
    {"update", "update [check|download|install|move|auto [on|off]]  atualização do Tessaloom",
     update});

}  // namespace
}  // namespace kiv::cli
