// `kiv`: runs the requests to a running daemon here and loads the rest for the others
// (program.hpp).
#include <dlfcn.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "commands.hpp"
#include "program.hpp"
#include "thread.hpp"

#ifndef KIV_PROGRAM_LIBRARY
#error "KIV_PROGRAM_LIBRARY must be defined by the build"
#endif

namespace kiv::cli {
namespace {

// Found through this executable's run path: beside the libraries in a build, ../lib installed.
int run_program(int argc, char** argv) {
    void* program = ::dlopen(KIV_PROGRAM_LIBRARY, RTLD_LAZY | RTLD_LOCAL);
    void* entry = program ? ::dlsym(program, PROGRAM_ENTRY) : nullptr;
    if (entry == nullptr) {
        std::fprintf(stderr, "não consegui carregar o resto do kiv: %s\n", ::dlerror());
        return 1;
    }
    // VERSION is a literal's view: it ends with a null character.
    return reinterpret_cast<ProgramEntry>(entry)(argc, argv, VERSION.data());
}

}  // namespace
}  // namespace kiv::cli

int main(int argc, char** argv) {
    using namespace kiv::cli;
    ::signal(SIGPIPE, SIG_IGN);
    kiv::install_fatal_handler();
    if (const Command* own = argc > 1 ? find_command(argv[1]) : nullptr) {
        std::vector<std::string> args(argv + 2, argv + argc);
        return run_command(*own, args);
    }
    return run_program(argc, argv);
}
