// Extraction of a release archive (tar.gz) with libarchive into a fresh empty folder, guarded so
// that no entry can land outside it: absolute paths, ".." components, paths through a symbolic
// link, links that are absolute, leave their top folder or pass through another link, hard
// links, devices, FIFOs and sockets, and files or folders writable by others are refused;
// set-user, set-group and sticky bits and ownership are never restored; the entry count and the
// unpacked total are capped.
#pragma once

#include <cstdint>
#include <filesystem>

#include "error.hpp"

namespace kiv::update {

struct ExtractLimits {
    std::uint64_t max_entries = 100000;
    std::uint64_t max_bytes = 0;  // unpacked total
};

// The unpacked total allowed for an archive of `archive_bytes`.
std::uint64_t unpacked_cap(std::uint64_t archive_bytes);

// Extracts `archive` into `destination`, which must not exist yet.
Result<void> extract_archive(const std::filesystem::path& archive,
                             const std::filesystem::path& destination, const ExtractLimits& limits);

}  // namespace kiv::update
