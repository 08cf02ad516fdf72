// Writes tar.gz archives entry by entry (libarchive), hostile ones included: the update tests'
// way to make packages that no honest release tool would.
#pragma once

#include <archive_entry.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kiv::test {

struct ArchiveEntry {
    ArchiveEntry(std::string path_, unsigned type_ = AE_IFREG, std::string data_ = {},
                 std::string link_ = {}, unsigned mode_ = 0644, std::string hard_ = {})
        : path(std::move(path_)),
          type(type_),
          data(std::move(data_)),
          link(std::move(link_)),
          mode(mode_),
          hard(std::move(hard_)) {}
    std::string path;
    unsigned type;
    std::string data;
    std::string link;  // symbolic link target
    unsigned mode;
    std::string hard;  // hard link target
};

// False when the archive could not be written.
bool write_archive(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries);

}  // namespace kiv::test
