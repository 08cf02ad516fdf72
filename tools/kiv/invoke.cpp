// kiv invoke COMMAND [ARGS] [--window LABEL] (test builds): runs a command of the shell's pages
// on the daemon of `kiv run`, as a page of window LABEL ("main") would, and prints the answer
// line {"ok":true,"value":…} or {"ok":false,"error":"…"}.
#ifdef KIV_TEST_HOOKS
#include <cstdio>

#include "commands.hpp"
#include "daemon/local_control.hpp"
#include "json/reader.hpp"

namespace kiv::cli {
namespace {

int invoke(Args args) {
    daemon::local::Request request;
    request.request = "invoke";
    std::vector<std::string> plain;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--window" && i + 1 < args.size())
            request.window = args[++i];
        else
            plain.push_back(args[i]);
    }
    if (plain.empty() || plain.size() > 2)
        return usage_error("uso: kiv invoke COMANDO [ARGUMENTOS] [--window JANELA]");
    request.command = plain[0];
    if (plain.size() == 2) {
        auto parsed = json::parse(plain[1]);
        if (!parsed)
            return usage_error("argumentos: " + parsed.error().text());
        request.args = std::move(*parsed);
    }
    auto client = daemon::local::Client::request(request);
    if (!client)
        return failed(client.error());
    auto line = client->next_line();
    if (!line || !*line) {
        std::fprintf(stderr, "%s\n", line ? "sem resposta" : line.error().text().c_str());
        return 1;
    }
    std::printf("%s\n", (*line)->c_str());
    return (*line)->starts_with(R"({"ok":true)") ? 0 : 1;
}

const Registration invoke_registration(
    {"invoke", "invoke COMANDO [ARGS] [--window JANELA]  um comando das páginas (testes)", invoke});

}  // namespace
}  // namespace kiv::cli
#endif
