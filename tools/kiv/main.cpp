#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "commands.hpp"
#include "say.hpp"
#include "stream/desk_child.hpp"
#include "thread.hpp"

namespace kiv::cli {
namespace {

std::map<std::string_view, Command>& commands() {
    static std::map<std::string_view, Command> table;
    return table;
}

int help(FILE* to) {
    std::fputs("uso: kiv COMANDO [ARGUMENTOS]\n\n", to);
    for (const auto& [name, command] : commands()) {
        std::fprintf(to, "  %.*s\n", static_cast<int>(command.usage.size()), command.usage.data());
    }
    return to == stdout ? 0 : 2;
}

}  // namespace

Registration::Registration(Command command) {
    commands().emplace(command.name, command);
}

int usage_error(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    return 2;
}

int failed(const Error& error) {
    std::fprintf(stderr, "%s\n", error.chain().c_str());
    return 1;
}

}  // namespace kiv::cli

int main(int argc, char** argv) {
    using namespace kiv::cli;
    ::signal(SIGPIPE, SIG_IGN);
    kiv::install_fatal_handler();
    std::vector<std::string> args(argv + 1, argv + argc);
    // The super host starts this executable as a desk child: nothing else of the program runs.
    // The desk's threads may still run, so static destructors must not.
    if (auto code = kiv::stream::desk::child_main(args)) {
        kiv::say_flush();
        ::_exit(*code);
    }
    if (args.empty())
        return help(stderr);
    if (args[0] == "help" || args[0] == "--help" || args[0] == "-h")
        return help(stdout);
    auto found = commands().find(args[0]);
    if (found == commands().end()) {
        std::fprintf(stderr, "comando desconhecido: %s\n\n", args[0].c_str());
        return help(stderr);
    }
    int code = found->second.run(Args(args).subspan(1));
    kiv::say_flush();
    return code;
}
