// Parts of the program that bring large libraries (the picture code, the HTTPS client) are
// modules of their own: shared libraries beside libkiv.so, in the build as in the bundle's lib,
// loaded on first use, so that a process that never needs them never maps them. A module's one
// C entry point returns its table of functions.
#pragma once

#include <string_view>

#include "error.hpp"

namespace kiv::modules {

// Loads the module `file` from the folder of libkiv.so and returns what its entry point `entry`
// gives; "não consegui carregar o módulo FILE: …" (the loader's reason, which names the path)
// when the file or its entry point is missing.
Result<const void*> load_entry(std::string_view file, const char* entry);

template <class Table>
Result<const Table*> load(std::string_view file, const char* entry) {
    auto table = load_entry(file, entry);
    if (!table)
        return fail(std::move(table.error()));
    return static_cast<const Table*>(*table);
}

}  // namespace kiv::modules
