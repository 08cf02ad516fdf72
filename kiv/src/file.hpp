// Whole-file reads and crash-safe replacement of the configuration folder's files: the text goes
// to a temporary sibling that is synced and renamed into place, so a reader sees the old file or
// the new one, never a partial text. Writers of one file are serialised within the process.
#pragma once

#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace kiv::file {

enum class Access {
    owner_only,  // 0600 from the first byte: keys and the trust store
    shared,      // 0666 reduced by the file-creation mask
};

// Error of a read that met more than its limit of bytes.
inline constexpr const char* TOO_BIG = "arquivo grande demais";

// The whole file as bytes; the error text is the system's, or TOO_BIG once more than `limit`
// bytes came (reading stops there, so an endless file such as a device ends too).
Result<std::string> read(const std::filesystem::path& path,
                         std::size_t limit = std::numeric_limits<std::size_t>::max());
// Likewise, with nothing for a file that does not exist (or whose folder is a plain file).
Result<std::optional<std::string>> read_if_present(
    const std::filesystem::path& path, std::size_t limit = std::numeric_limits<std::size_t>::max());

// Creates a folder and its missing parents (0777 reduced by the mask); an empty path is the
// working directory and exists already.
Result<void> create_folder(const std::filesystem::path& folder);

// The process-wide writer lock of one file. Held across a read-change-write so that concurrent
// changes are not lost; write_replacing takes it too (it is recursive).
std::unique_lock<std::recursive_mutex> lock_writers(const std::filesystem::path& path);

// Writes `text` to `temporary` (created afresh with the given access), syncs it and renames it
// over `target`. The first file-system error is returned unchanged and `target` is left as it
// was; a failed rename leaves the temporary file behind.
Result<void> write_replacing(const std::filesystem::path& target,
                             const std::filesystem::path& temporary, std::string_view text,
                             Access access);

// The two steps of write_replacing, for callers that report them apart; hold lock_writers of
// the target across both.
Result<void> write_temporary(const std::filesystem::path& temporary, std::string_view text,
                             Access access);
Result<void> replace_with(const std::filesystem::path& target,
                          const std::filesystem::path& temporary);

// The last normal component of a path as text (invalid UTF-8 replaced by U+FFFD): separators
// and "." components are ignored, so "dir/" gives dir and "a/." gives a; nothing for a path with
// no such component ("", "/", ".") or one ending in "..".
std::optional<std::string> final_name(const std::filesystem::path& path);

// Keeps a copy of a file that its reader could not make sense of, before a write replaces it:
// "{name}.ilegivel", or "{name}.ilegivel.N" when earlier copies exist; a copy that holds the
// same bytes already is kept instead of a new one. Logs where the copy is.
Result<void> keep_aside(const std::filesystem::path& path);

}  // namespace kiv::file
