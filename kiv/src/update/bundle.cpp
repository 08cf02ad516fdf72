#include "update/bundle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "file.hpp"
#include "process.hpp"

namespace kiv::update {
namespace {

// Read while the program starts, before any swap can rename the running file's folder.
const std::filesystem::path START_EXECUTABLE =
    process::own_executable().value_or(std::filesystem::path());

Result<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
                       mode_t mode) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return fail(errno_text(errno));
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
        int err = errno;
        ::close(in);
        return fail(errno_text(err));
    }
    char buffer[65536];
    int err = 0;
    while (err == 0) {
        ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            err = got < 0 ? errno : 0;
            break;
        }
        for (ssize_t done = 0; done < got && err == 0;) {
            ssize_t put = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno != EINTR)
                err = errno;
            done += put > 0 ? put : 0;
        }
    }
    if (err == 0 && ::fchmod(out, mode & 07777) != 0)
        err = errno;
    if (err == 0 && ::fsync(out) != 0)
        err = errno;
    ::close(in);
    if (::close(out) != 0 && err == 0)
        err = errno;
    return err == 0 ? Result<void>() : fail(errno_text(err));
}

Result<void> copy_entry(const std::filesystem::path& from, const std::filesystem::path& to) {
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0)
        return fail(errno_text(errno));
    if (S_ISLNK(info.st_mode)) {
        std::error_code error;
        auto target = std::filesystem::read_symlink(from, error);
        if (!error)
            std::filesystem::create_symlink(target, to, error);
        return error ? fail(error.message()) : Result<void>();
    }
    if (S_ISREG(info.st_mode))
        return copy_file(from, to, info.st_mode);
    if (!S_ISDIR(info.st_mode))
        return fail(fmt::format("tipo de arquivo não copiado: {}", from.string()));
    if (::mkdir(to.c_str(), 0700) != 0)
        return fail(errno_text(errno));
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(from, error)) {
        if (auto copied = copy_entry(entry.path(), to / entry.path().filename()); !copied)
            return copied;
    }
    if (error)
        return fail(error.message());
    if (::chmod(to.c_str(), info.st_mode & 07777) != 0)
        return fail(errno_text(errno));
    return {};
}

}  // namespace

std::filesystem::path executable_path() {
#ifdef KIV_TEST_HOOKS
    // Lets in-process tests place the running program inside a bundle of their making.
    if (const char* path = std::getenv("KIV_TEST_EXE"); path != nullptr && *path != '\0')
        return path;
#endif
    return START_EXECUTABLE;
}

Result<std::filesystem::path> bundle_path() {
    const auto& executable = executable_path();
    if (executable.empty())
        return fail("não deu para saber onde está o programa");
    auto bin = executable.parent_path();
    auto bundle = bin.parent_path();
    if (bin.filename() != "bin" || bundle.empty() || bundle == bin ||
        !exists_here(bundle / "bundle.json"))
        return fail(fmt::format("fora de um pacote do Tessaloom: {}", executable.string()));
    return bundle;
}

Result<BundleInfo> read_bundle_info(const std::filesystem::path& bundle) {
    auto path = bundle / "bundle.json";
    auto text = file::read(path);
    if (!text)
        return fail(fmt::format("{}: {}", path.string(), text.error().text()));
    auto info = json::decode<BundleInfo>(*text);
    if (!info)
        return fail(fmt::format("{}: {}", path.string(), info.error().text()));
    return info;
}

bool can_write(const std::filesystem::path& folder) {
    auto probe = folder / fmt::format(".tessaloom-teste-{}", ::getpid());
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.c_str());
            return true;
        }
        // A stale probe (or a planted link) is removed, never written through.
        if (errno != EEXIST || ::unlink(probe.c_str()) != 0)
            return false;
    }
    return false;
}

void remove_tree(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

Result<void> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (auto copied = copy_entry(from, to); !copied)
        return fail(fmt::format("não deu para copiar {} para {}", from.string(), to.string()),
                    copied.error());
    return {};
}

bool exists_here(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool is_real_folder(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace kiv::update
