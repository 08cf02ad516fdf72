#include "update/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "update/manifest.hpp"

namespace kiv::update {
namespace {

struct Fd {
    int fd = -1;
    explicit Fd(int value) : fd(value) {}
    Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

using Archive = std::unique_ptr<archive, decltype(&archive_read_free)>;

std::unexpected<Error> refused(std::string_view why, std::string_view path) {
    return fail(fmt::format("entrada recusada no pacote ({}): {}", why, quote_name(path)));
}

// The entry's path as components; "." components are dropped.
Result<std::vector<std::string>> components_of(std::string_view path) {
    if (path.empty())
        return refused("caminho vazio", path);
    if (path.front() == '/')
        return refused("caminho absoluto", path);
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        auto part = path.substr(start, end - start);
        if (part == "..")
            return refused("sai da pasta", path);
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        start = end + 1;
    }
    if (parts.empty())
        return refused("caminho vazio", path);
    return parts;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string path;
    for (const auto& part : parts)
        path += (path.empty() ? "" : "/") + part;
    return path;
}

// The places a symbolic link's target passes through before its last step, walked from the
// link's folder as the text reads; nothing when the walk leaves the link's top folder (the
// bundle). The walk is where the link really leads as long as none of those places is a link.
std::optional<std::vector<std::string>> places_passed(const std::vector<std::string>& link,
                                                      std::string_view target) {
    if (link.size() < 2 || target.empty() || target.front() == '/')
        return std::nullopt;
    std::vector<std::string> at(link.begin(), link.end() - 1);
    std::vector<std::string> passed;
    std::size_t start = 0;
    while (true) {
        auto end = target.find('/', start);
        auto part = target.substr(start, end == std::string_view::npos ? end : end - start);
        if (part == ".." && at.size() == 1)
            return std::nullopt;
        if (part == "..")
            at.pop_back();
        else if (!part.empty() && part != ".")
            at.emplace_back(part);
        if (end == std::string_view::npos)
            return passed;
        passed.push_back(joined(at));
        start = end + 1;
    }
}

// Opens (creating when missing) each parent folder of the entry without following any link.
Result<Fd> open_parent(int root, const std::vector<std::string>& parts, std::string_view path) {
    Fd current(::dup(root));
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const char* name = parts[i].c_str();
        if (::mkdirat(current.fd, name, 0755) != 0 && errno != EEXIST)
            return fail(fmt::format("{}: {}", quote_name(path), errno_text(errno)));
        Fd next(::openat(current.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.fd < 0)
            return refused("passa por um link ou arquivo", path);
        current = std::move(next);
    }
    return current;
}

class Extractor {
  public:
    Extractor(archive* reader, int root, const ExtractLimits& limits)
        : reader_(reader), root_(root), limits_(limits) {}

    Result<void> entry(archive_entry* entry) {
        const std::string path = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        if (++entries_ > limits_.max_entries)
            return fail(fmt::format("o pacote tem mais de {} entradas", limits_.max_entries));
        auto parts = components_of(path);
        if (!parts)
            return std::unexpected(parts.error());
        if (archive_entry_hardlink(entry) != nullptr)
            return refused("link físico", path);
        auto parent = open_parent(root_, *parts, path);
        if (!parent)
            return std::unexpected(parent.error());
        const char* name = parts->back().c_str();
        const mode_t mode = archive_entry_perm(entry) & 0777;
        const auto type = archive_entry_filetype(entry);
        // Anyone on the machine could change what the next start runs.
        if (type != AE_IFLNK && (mode & S_IWOTH) != 0)
            return refused("gravável por outros", path);
        switch (type) {
            case AE_IFDIR:
                return folder(parent->fd, name, mode, path);
            case AE_IFREG:
                return regular(parent->fd, name, mode, path);
            case AE_IFLNK:
                return link(parent->fd, name, *parts, archive_entry_symlink(entry), path);
            default:
                return refused("tipo de arquivo especial", path);
        }
    }

  private:
    archive* reader_;
    int root_;
    ExtractLimits limits_;
    std::uint64_t entries_ = 0;
    std::uint64_t unpacked_ = 0;
    // The links made so far and the places their targets pass through: a link may neither pass
    // through another link nor be made where an earlier one passes, so that, in any order of
    // entries, each link leads where its text says.
    std::set<std::string> links_;
    std::set<std::string> passed_;

    Result<void> folder(int parent, const char* name, mode_t mode, std::string_view path) {
        if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST)
            return fail(fmt::format("{}: {}", quote_name(path), errno_text(errno)));
        Fd made(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (made.fd < 0)
            return refused("passa por um link ou arquivo", path);
        // Kept writable by its owner so the rest of the archive can fill it.
        if (::fchmod(made.fd, mode | 0700) != 0)
            return fail(fmt::format("{}: {}", quote_name(path), errno_text(errno)));
        return {};
    }

    Result<void> regular(int parent, const char* name, mode_t mode, std::string_view path) {
        Fd out(::openat(parent, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.fd < 0)
            return errno == EEXIST
                       ? refused("entrada repetida", path)
                       : fail(fmt::format("{}: {}", quote_name(path), errno_text(errno)));
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        while (true) {
            int status = archive_read_data_block(reader_, &block, &size, &offset);
            if (status == ARCHIVE_EOF)
                break;
            if (status != ARCHIVE_OK)
                return fail(fmt::format("{}: {}", quote_name(path), archive_error_string(reader_)));
            unpacked_ += size;
            if (unpacked_ > limits_.max_bytes)
                return fail(
                    fmt::format("o pacote descompactado passa de {} bytes", limits_.max_bytes));
            if (::pwrite(out.fd, block, size, offset) != static_cast<ssize_t>(size))
                return fail(fmt::format("{}: {}", quote_name(path), errno_text(errno)));
        }
        if (::fchmod(out.fd, mode) != 0)
            return fail(fmt::format("{}: {}", quote_name(path), errno_text(errno)));
        return {};
    }

    Result<void> link(int parent, const char* name, const std::vector<std::string>& parts,
                      const char* target, std::string_view path) {
        auto passed = target ? places_passed(parts, target) : std::nullopt;
        if (!passed)
            return refused("link para fora", path);
        const auto here = joined(parts);
        if (passed_.contains(here) ||
            std::ranges::any_of(*passed, [&](const auto& place) { return links_.contains(place); }))
            return refused("link através de outro link", path);
        if (::symlinkat(target, parent, name) != 0)
            return errno == EEXIST
                       ? refused("entrada repetida", path)
                       : fail(fmt::format("{}: {}", quote_name(path), errno_text(errno)));
        links_.insert(here);
        passed_.insert(passed->begin(), passed->end());
        return {};
    }
};

}  // namespace

Result<void> unpack::extract_archive(const std::filesystem::path& archive_path,
                                     const std::filesystem::path& destination,
                                     const ExtractLimits& limits) {
    if (::mkdir(destination.c_str(), 0755) != 0)
        return fail(fmt::format("{}: {}", destination.string(), errno_text(errno)));
    Fd root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.fd < 0)
        return fail(fmt::format("{}: {}", destination.string(), errno_text(errno)));
    Archive reader(archive_read_new(), archive_read_free);
    if (!reader)
        return fail("não deu para abrir o pacote");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), archive_path.c_str(), 65536) != ARCHIVE_OK)
        return fail(fmt::format("pacote ilegível: {}", archive_error_string(reader.get())));
    Extractor extractor(reader.get(), root.fd, limits);
    archive_entry* entry = nullptr;
    while (true) {
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            return {};
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
            return fail(fmt::format("pacote ilegível: {}", archive_error_string(reader.get())));
        if (auto done = extractor.entry(entry); !done)
            return done;
    }
}

}  // namespace kiv::update

extern "C" const void* kiv_archive_module() {
    static const kiv::update::unpack::Module module{&kiv::update::unpack::extract_archive};
    return &module;
}
