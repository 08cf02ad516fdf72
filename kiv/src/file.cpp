#include "file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>

#include "say.hpp"
#include "text.hpp"

namespace kiv::file {
namespace {

// Copies of unreadable files kept side by side before the oldest would have to be replaced.
constexpr int MAX_COPIES_ASIDE = 100;

std::unexpected<Error> system_error(int err) {
    return fail(errno_text(err));
}

// One lock per file, keyed by the absolute path; the table only grows, and only by the handful
// of files the configuration folder holds.
std::recursive_mutex& writer_lock_of(const std::filesystem::path& path) {
    static std::mutex table_lock;
    static std::map<std::string, std::unique_ptr<std::recursive_mutex>> table;
    std::error_code ignored;
    auto key = std::filesystem::absolute(path, ignored).lexically_normal().string();
    std::lock_guard guard(table_lock);
    auto& slot = table[key];
    if (!slot)
        slot = std::make_unique<std::recursive_mutex>();
    return *slot;
}

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Creates `path` afresh (never reusing an old file, whose permissions could be wider), writes
// the bytes and syncs them. Returns 0 or the errno of the first failure.
int create_with(const std::filesystem::path& path, std::string_view bytes, Access access) {
    mode_t mode = access == Access::owner_only ? 0600 : 0666;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return errno;
    int err = 0;
    if (access == Access::owner_only && ::fchmod(fd, 0600) != 0)
        err = errno;
    if (err == 0)
        err = write_all(fd, bytes);
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0)
        ::unlink(path.c_str());
    return err;
}

// Makes a finished rename durable; a failure here cannot undo it, so it is not reported.
void sync_folder(const std::filesystem::path& file) {
    auto folder = file.parent_path();
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

Result<std::string> read(const std::filesystem::path& path, std::size_t limit) {
    auto bytes = read_if_present(path, limit);
    if (!bytes)
        return std::unexpected(bytes.error());
    if (!*bytes)
        return system_error(ENOENT);
    return std::move(**bytes);
}

Result<std::optional<std::string>> read_if_present(const std::filesystem::path& path,
                                                   std::size_t limit) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A path through a plain file cannot exist either.
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR))
        return std::nullopt;
    if (fd < 0)
        return system_error(errno);
    std::string bytes;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return system_error(err);
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > limit) {
            ::close(fd);
            return fail(TOO_BIG);
        }
    }
    ::close(fd);
    return bytes;
}

Result<void> create_folder(const std::filesystem::path& folder) {
    std::error_code error;
    if (!folder.empty())
        std::filesystem::create_directories(folder, error);
    if (error)
        return fail(error.message());
    return {};
}

std::unique_lock<std::recursive_mutex> lock_writers(const std::filesystem::path& path) {
    return std::unique_lock(writer_lock_of(path));
}

Result<void> write_temporary(const std::filesystem::path& temporary, std::string_view text,
                             Access access) {
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
        return system_error(errno);
    if (int err = create_with(temporary, text, access); err != 0)
        return system_error(err);
    return {};
}

Result<void> replace_with(const std::filesystem::path& target,
                          const std::filesystem::path& temporary) {
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return system_error(errno);
    sync_folder(target);
    return {};
}

Result<void> write_replacing(const std::filesystem::path& target,
                             const std::filesystem::path& temporary, std::string_view text,
                             Access access) {
    auto guard = lock_writers(target);
    auto written = write_temporary(temporary, text, access);
    if (!written)
        return written;
    return replace_with(target, temporary);
}

Result<void> keep_aside(const std::filesystem::path& path) {
    auto bytes = read(path);
    if (!bytes)
        return std::unexpected(bytes.error());
    auto base = std::filesystem::path(path).concat(".ilegivel");
    for (int number = 0; number < MAX_COPIES_ASIDE; ++number) {
        auto aside = base;
        if (number > 0)
            aside.concat(fmt::format(".{}", number));
        int err = create_with(aside, *bytes, Access::owner_only);
        // A copy of these very bytes is already there (kept at an earlier start or save).
        if (err == EEXIST && read_if_present(aside).value_or(std::nullopt) == *bytes)
            err = 0;
        if (err == 0) {
            sayf("não consegui ler {}; guardei uma cópia em {}", path.string(), aside.string());
            return {};
        }
        if (err != EEXIST)
            return system_error(err);
    }
    return system_error(EEXIST);
}

std::optional<std::string> final_name(const std::filesystem::path& path) {
    std::string_view rest = path.native();
    std::optional<std::string_view> last;
    while (!rest.empty()) {
        auto end = rest.find('/');
        auto part = rest.substr(0, end);
        if (!part.empty() && part != ".")
            last = part;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    if (!last || *last == "..")
        return std::nullopt;
    return text::repair_utf8(*last);
}

}  // namespace kiv::file
