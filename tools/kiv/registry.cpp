// The table of commands and what every command's code shares.
#include <cstdio>
#include <map>
#include <string>

#include "commands.hpp"
#include "say.hpp"

namespace kiv::cli {
namespace {

std::map<std::string_view, Command>& commands() {
    static std::map<std::string_view, Command> table;
    return table;
}

}  // namespace

Registration::Registration(Command command) {
    commands().emplace(command.name, command);
}

const Command* find_command(std::string_view name) {
    auto found = commands().find(name);
    return found == commands().end() ? nullptr : &found->second;
}

int run_command(const Command& command, Args args) {
    int code = command.run(args);
    say_flush();
    return code;
}

int help(FILE* to) {
    std::fputs("uso: kiv COMANDO [ARGUMENTOS]\n\n", to);
    for (const auto& [name, command] : commands()) {
        std::fprintf(to, "  %.*s\n", static_cast<int>(command.usage.size()), command.usage.data());
    }
    return to == stdout ? 0 : 2;
}

int usage_error(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    return 2;
}

int failed(const Error& error) {
    std::fprintf(stderr, "%s\n", error.chain().c_str());
    return 1;
}

void print_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace kiv::cli
