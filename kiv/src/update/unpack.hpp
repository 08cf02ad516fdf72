// The extraction of extract.hpp over libarchive: the module libkiv_archive.so (modules.hpp), which
// extract.hpp loads when an update is unpacked.
#pragma once

#include "update/extract.hpp"

namespace kiv::update::unpack {

Result<void> extract_archive(const std::filesystem::path& archive,
                             const std::filesystem::path& destination, const ExtractLimits& limits);

// The module's table, which its entry point kiv_archive_module returns.
struct Module {
    decltype(&unpack::extract_archive) extract_archive;
};

}  // namespace kiv::update::unpack
