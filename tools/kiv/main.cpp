// `kiv`: runs the requests to a running daemon here and loads the rest for the others
// (program.hpp).
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstddef>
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

// The folders the loader would search for a library this executable needs: its run path
// (beside the libraries in a build, ../lib installed) among them, $ORIGIN expanded. Looked up
// here rather than left to dlopen, which searches the run path of its caller: under the
// sanitizers that is their runtime.
std::vector<std::string> search_path() {
    std::vector<std::string> folders;
    void* self = ::dlopen(nullptr, RTLD_LAZY);
    Dl_serinfo size{};
    if (self == nullptr || ::dlinfo(self, RTLD_DI_SERINFOSIZE, &size) != 0)
        return folders;
    std::vector<std::max_align_t> storage(size.dls_size / sizeof(std::max_align_t) + 1);
    auto* info = reinterpret_cast<Dl_serinfo*>(storage.data());
    *info = size;
    if (::dlinfo(self, RTLD_DI_SERINFOSIZE, info) == 0 &&
        ::dlinfo(self, RTLD_DI_SERINFO, info) == 0) {
        for (unsigned i = 0; i < info->dls_cnt; ++i)
            folders.emplace_back(info->dls_serpath[i].dls_name);
    }
    return folders;
}

void* load_program() {
    for (const auto& folder : search_path()) {
        const std::string path = folder + "/" + KIV_PROGRAM_LIBRARY;
        if (::access(path.c_str(), F_OK) == 0)
            return ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    }
    return ::dlopen(KIV_PROGRAM_LIBRARY, RTLD_LAZY | RTLD_LOCAL);
}

int run_program(int argc, char** argv) {
    void* program = load_program();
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
