#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <functional>

#include "dragdrop/dragdrop.hpp"
#include "file.hpp"
#include "transfer/names.hpp"
#include "transfer/stream.hpp"

namespace kiv::dragdrop {
namespace {

namespace fs = std::filesystem;

std::unexpected<Error> system_error(std::string context, int err) {
    return fail(std::move(context), Error(errno_text(err)));
}

std::string copying_to(const fs::path& destination) {
    return fmt::format("copiando para {}", destination.string());
}

using transfer::Fd;

struct Source {
    fs::path path;
    struct stat info {};
};

// Makes the destination in `folder` through `make` under the first free name (each try is one
// atomic step, so an entry that appears meanwhile is never replaced); gives the path, or the
// errno of the first failure other than a taken name.
std::expected<fs::path, int> at_free_name(const fs::path& folder, const std::string& name,
                                          const std::function<int(const fs::path&)>& make) {
    int failure = 0;
    auto claimed = transfer::claim_free_name(name, [&](const std::string& candidate) {
        failure = make(folder / candidate);
        return failure;
    });
    if (claimed)
        return folder / *claimed;
    return std::unexpected(failure != 0 ? failure : EEXIST);
}

int errno_unless(bool ok) {
    return ok ? 0 : errno;
}

// Creates the copy's own entry at `destination` (never over an existing one): 0 or errno. A
// file stays open in `file` for its contents.
int create(const Source& source, const fs::path& destination, Fd& file) {
    const auto mode = source.info.st_mode;
    if (S_ISDIR(mode))
        return errno_unless(::mkdir(destination.c_str(), 0777) == 0);
    if (S_ISLNK(mode)) {
        std::error_code error;
        auto target = fs::read_symlink(source.path, error);
        if (error)
            return error.value();
        return errno_unless(::symlink(target.c_str(), destination.c_str()) == 0);
    }
    if (!S_ISREG(mode))
        return EINVAL;
    file = Fd(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     mode & 07777));
    return errno_unless(file.get() >= 0);
}

Result<void> copy_into(const fs::path& from, const fs::path& destination);

Result<void> copy_bytes(const Source& source, int to, const fs::path& destination) {
    Fd from(::open(source.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (from.get() < 0)
        return system_error(fmt::format("lendo {}", source.path.string()), errno);
    std::array<std::uint8_t, 1 << 16> buffer{};
    for (;;) {
        ssize_t got = ::read(from.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return system_error(copying_to(destination), errno);
        if (got == 0)
            break;
        if (auto put = transfer::write_all(to, std::span(buffer.data(), std::size_t(got))); !put)
            return fail(copying_to(destination), put.error());
    }
    // The mode given at creation was reduced by the file-creation mask.
    if (::fchmod(to, source.info.st_mode & 07777) != 0)
        return system_error(copying_to(destination), errno);
    return {};
}

// Fills the entry `create` made: a folder's entries one by one, a file's bytes.
Result<void> fill(const Source& source, const fs::path& destination, Fd& file) {
    if (S_ISREG(source.info.st_mode))
        return copy_bytes(source, file.get(), destination);
    if (!S_ISDIR(source.info.st_mode))
        return {};
    std::error_code error;
    for (fs::directory_iterator entries(source.path, error), end; !error && entries != end;
         entries.increment(error)) {
        if (auto copied = copy_into(entries->path(), destination / entries->path().filename());
            !copied)
            return copied;
    }
    if (error)
        return fail(fmt::format("lendo {}", source.path.string()), Error(error.message()));
    if (::chmod(destination.c_str(), source.info.st_mode & 07777) != 0)
        return system_error(copying_to(destination), errno);
    return {};
}

Result<Source> examine(const fs::path& path) {
    Source source{path};
    if (::lstat(path.c_str(), &source.info) != 0)
        return system_error(fmt::format("lendo {}", path.string()), errno);
    return source;
}

Result<void> copy_into(const fs::path& from, const fs::path& destination) {
    auto source = examine(from);
    if (!source)
        return std::unexpected(source.error());
    Fd file;
    if (int err = create(*source, destination, file))
        return system_error(copying_to(destination), err);
    return fill(*source, destination, file);
}

// Copies `source` into `folder` under a free name, then removes the source.
Result<fs::path> copy_then_remove(const fs::path& folder, const std::string& name,
                                  const fs::path& from) {
    auto source = examine(from);
    if (!source)
        return std::unexpected(source.error());
    Fd file;
    auto destination =
        at_free_name(folder, name, [&](const fs::path& at) { return create(*source, at, file); });
    if (!destination)
        return system_error(copying_to(folder / name), destination.error());
    if (auto filled = fill(*source, *destination, file); !filled) {
        // Half a copy is of no use to anyone; the source stays where it was.
        std::error_code ignored;
        fs::remove_all(*destination, ignored);
        return std::unexpected(filled.error());
    }
    std::error_code ignored;
    fs::remove_all(from, ignored);
    return *destination;
}

Result<fs::path> move_one(const fs::path& folder, const fs::path& source) {
    const std::string name = file::final_name(source).value_or("arquivo");
    auto renamed = at_free_name(folder, name, [&](const fs::path& at) {
        return errno_unless(
            ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, at.c_str(), RENAME_NOREPLACE) == 0);
    });
    if (renamed)
        return *renamed;
    // Another file system (or one without an exclusive rename): copy instead.
    return copy_then_remove(folder, name, source);
}

}  // namespace

Result<std::vector<fs::path>> place(const fs::path& folder, const std::vector<fs::path>& sources) {
    if (auto made = file::create_folder(folder); !made)
        return fail(fmt::format("criando {}", folder.string()), made.error());
    std::vector<fs::path> placed;
    for (const auto& source : sources) {
        auto destination = move_one(folder, source);
        if (!destination)
            return std::unexpected(destination.error());
        placed.push_back(std::move(*destination));
    }
    return placed;
}

}  // namespace kiv::dragdrop
