// Download and staging of a release: each file of the package is fetched into the staging folder
// "atualizacao/<versao>" of the configuration folder, hashed with SHA-256 while it arrives, and
// renamed to its name only once its size and digest match the signed manifest; then the archive
// is extracted (guarded) and the new bundle is proven against the running one: same identifier,
// the promised version, and the executable the relaunch will start.
#pragma once

#include <filesystem>
#include <string>

#include "error.hpp"
#include "https/https.hpp"
#include "update/manifest.hpp"

namespace kiv::update {

// "atualizacao" in the configuration folder: the root of all staging.
std::filesystem::path staging_root();
// Where a staged release's new bundle lies in its staging folder.
std::filesystem::path staged_bundle(const std::filesystem::path& staging_folder);

// The client limits of one file's download: 15 s to connect, 30 s for the answer's head, a body
// slower than 1 KiB/s on average over 60 s fails, at most 10 redirects.
https::Limits file_limits(std::uint64_t tamanho);

// What a download reports through the `baixando` status.
struct DownloadProgress {
    const std::string& versao;
    const Notes& notas;
    std::uint64_t finished = 0;  // announced sizes of the files done
    std::uint64_t total = 0;
};

// One file of a package, received under its ".parcial" name in `folder` while hashed, then
// proven by size and SHA-256 and renamed to its name.
Result<void> download_file(const FileEntry& entry, const std::filesystem::path& folder,
                           const https::Limits& limits, DownloadProgress& progress);

// Downloads, proves and extracts the package; returns the staging folder. `running_bundle` is
// the bundle the new one must match.
Result<std::filesystem::path> download_and_stage(const std::string& versao, const Notes& notas,
                                                 const Package& package,
                                                 const std::filesystem::path& running_bundle);

// The same, with the client limits of each file given (tests shorten the time-outs).
Result<std::filesystem::path> download_and_stage(const std::string& versao, const Notes& notas,
                                                 const Package& package,
                                                 const std::filesystem::path& running_bundle,
                                                 const https::Limits& limits);

}  // namespace kiv::update
