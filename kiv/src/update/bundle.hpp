// The program's bundle on Linux: one relocatable folder holding `bin/<program>` and
// `bundle.json` (identifier and version), found from the executable's path as it was at start
// (after a swap the running file lies in the aside folder). Also the file-system helpers that
// installing and moving share: the writability test, removal without following links, and the
// in-process tree copy.
#pragma once

#include <filesystem>
#include <string>

#include "error.hpp"
#include "json/record.hpp"

namespace kiv::update {

// The bundle's folder name in a release archive and in the per-user place.
inline constexpr std::string_view BUNDLE_NAME = "tessaloom";

struct BundleInfo {
    std::string identificador;
    std::string versao;
};

// The running executable's path, read once at start.
std::filesystem::path executable_path();
// The running bundle's folder: the executable is <bundle>/bin/<program> and <bundle>/bundle.json
// exists.
Result<std::filesystem::path> bundle_path();
Result<BundleInfo> read_bundle_info(const std::filesystem::path& bundle);

// Whether a file can be created in the folder (created exclusively, never through a link).
bool can_write(const std::filesystem::path& folder);

// Removes the path and everything under it; links are removed, never followed. Failures ignored.
void remove_tree(const std::filesystem::path& path);

// Copies the tree at `from` to the new path `to`, keeping modes and symbolic links.
Result<void> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether something (of any kind, a dangling link too) lies at the path.
bool exists_here(const std::filesystem::path& path);

// Whether the path is a folder itself (not a link to one).
bool is_real_folder(const std::filesystem::path& path);

}  // namespace kiv::update

template <>
struct kiv::json::Record<kiv::update::BundleInfo> {
    using R = kiv::update::BundleInfo;
    static constexpr std::string_view name = "BundleInfo";
    static constexpr auto fields =
        std::tuple{required("identificador", &R::identificador), required("versao", &R::versao)};
};
