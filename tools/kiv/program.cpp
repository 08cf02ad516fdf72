// The rest of `kiv` (program.hpp): every command, the daemon and the desk child.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "commands.hpp"
#include "input/kde/injector.hpp"
#include "program.hpp"
#include "say.hpp"
#include "stream/desk_child.hpp"
#include "thread.hpp"

namespace kiv::cli {
namespace {

std::string_view given_version;

}  // namespace

std::string_view version() {
    return given_version;
}

}  // namespace kiv::cli

extern "C" int kiv_program_main(int argc, char** argv, const char* version) {
    using namespace kiv::cli;
    given_version = version;
    kiv::install_fatal_handler();
    std::vector<std::string> args(argv + 1, argv + argc);
    // The super host starts this executable as a desk child: nothing else of the program runs.
    // The desk's threads may still run, so static destructors must not.
    if (auto code = kiv::stream::desk::child_main(args)) {
        kiv::say_flush();
        ::_exit(*code);
    }
    // The daemon starts this executable as its KDE injector, which outlives it just long enough
    // to release what it holds.
    if (auto code = kiv::input::kde::injector_main(args)) {
        kiv::say_flush();
        ::_exit(*code);
    }
    if (args.empty())
        return help(stderr);
    if (args[0] == "help" || args[0] == "--help" || args[0] == "-h")
        return help(stdout);
    const Command* found = find_command(args[0]);
    if (found == nullptr) {
        std::fprintf(stderr, "comando desconhecido: %s\n\n", args[0].c_str());
        return help(stderr);
    }
    return run_command(*found, Args(args).subspan(1));
}
