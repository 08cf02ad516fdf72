#include "support/archive_writer.hpp"

#include <archive.h>

namespace kiv::test {

bool write_archive(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries) {
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    bool ok = archive_write_open_filename(writer, path.c_str()) == ARCHIVE_OK;
    for (const auto& e : entries) {
        if (!ok)
            break;
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.mode);
        if (!e.link.empty())
            archive_entry_set_symlink(entry, e.link.c_str());
        if (!e.hard.empty())
            archive_entry_set_hardlink(entry, e.hard.c_str());
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        ok = archive_write_header(entry == nullptr ? nullptr : writer, entry) == ARCHIVE_OK;
        if (ok && !e.data.empty())
            ok = archive_write_data(writer, e.data.data(), e.data.size()) ==
                 static_cast<la_ssize_t>(e.data.size());
        archive_entry_free(entry);
    }
    ok = archive_write_close(writer) == ARCHIVE_OK && ok;
    archive_write_free(writer);
    return ok;
}

}  // namespace kiv::test
