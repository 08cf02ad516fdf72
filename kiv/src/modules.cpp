#include "modules.hpp"

#include <dlfcn.h>
#include <fcntl.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

namespace kiv::modules {
namespace {

// The folder of the library this code is part of, as the loader found it.
std::filesystem::path own_folder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&own_folder), &info) == 0 ||
        info.dli_fname == nullptr)
        return {};
    return std::filesystem::path(info.dli_fname).parent_path();
}

// That folder held open from the start: an update swaps the bundle's folder while the program
// runs, and a module loaded later must come from the running version's folder (or fail), never
// from the new one, whose modules do not fit this libkiv.so.
const int OWN_FOLDER = ::open(own_folder().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);

}  // namespace

Result<const void*> load_entry(std::string_view file, const char* entry) {
    const auto path = fmt::format("/proc/self/fd/{}/{}", OWN_FOLDER, file);
    auto refused = [&] {
        return fail(fmt::format("não consegui carregar o módulo {}: {}", file, ::dlerror()));
    };
    if (OWN_FOLDER < 0)
        return fail(
            fmt::format("não consegui carregar o módulo {}: a pasta de libkiv.so não abriu", file));
    // Kept for the life of the process: its code may run on any thread until the end.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return refused();
    auto* start = reinterpret_cast<const void* (*)()>(::dlsym(library, entry));
    if (start == nullptr)
        return refused();
    return start();
}

}  // namespace kiv::modules
