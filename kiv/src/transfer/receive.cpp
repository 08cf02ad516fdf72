#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <random>

#include "channel/channel.hpp"
#include "file.hpp"
#include "say.hpp"
#include "text.hpp"
#include "transfer/transfer.hpp"

namespace kiv::transfer {
namespace {

std::unexpected<Error> system_error(int err = errno) {
    return fail(errno_text(err));
}

// The bytes of a file being received, kept nameless until they are complete: an unnamed file of
// the folder, or, where the file system has none, a hidden file that is removed unless named.
class Incoming {
  public:
    static Result<Incoming> create(int folder, bool unnamed) {
        if (unnamed) {
            Fd fd(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
            if (fd.get() >= 0)
                return Incoming(folder, std::move(fd), {});
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
                return system_error();
        }
        return create_hidden(folder);
    }
    Incoming(Incoming&& other) noexcept
        : folder_(other.folder_), fd_(std::move(other.fd_)), hidden_(std::move(other.hidden_)) {
        other.hidden_.clear();
    }
    Incoming(const Incoming&) = delete;
    Incoming& operator=(const Incoming&) = delete;
    Incoming& operator=(Incoming&&) = delete;
    ~Incoming() {
        if (!hidden_.empty())
            ::unlinkat(folder_, hidden_.c_str(), 0);
    }

    int fd() const { return fd_.get(); }

    // Gives the file `name` unless an entry (even a dangling link) has it; 0 or the errno value.
    int name_as(const std::string& name) {
        if (hidden_.empty()) {
            auto self = fmt::format("/proc/self/fd/{}", fd_.get());
            return ::linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0
                       ? 0
                       : errno;
        }
        if (::renameat2(folder_, hidden_.c_str(), folder_, name.c_str(), RENAME_NOREPLACE) == 0) {
            hidden_.clear();
            return 0;
        }
        if (errno != EINVAL && errno != ENOSYS)
            return errno;
        // A file system without the no-replace rename: a new link fails on any entry too.
        if (::linkat(folder_, hidden_.c_str(), folder_, name.c_str(), 0) != 0)
            return errno;
        ::unlinkat(folder_, hidden_.c_str(), 0);
        hidden_.clear();
        return 0;
    }

  private:
    Incoming(int folder, Fd fd, std::string hidden)
        : folder_(folder), fd_(std::move(fd)), hidden_(std::move(hidden)) {}

    static Result<Incoming> create_hidden(int folder) {
        static std::atomic<unsigned> serial{0};
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto name = fmt::format(".kiv-recebendo-{}-{}-{:08x}", ::getpid(), serial++, random());
            Fd fd(::openat(folder, name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (fd.get() >= 0)
                return Incoming(folder, std::move(fd), std::move(name));
            if (errno != EEXIST)
                return system_error();
        }
        return system_error(EEXIST);
    }

    int folder_;
    Fd fd_;
    std::string hidden_;
};

// Refuses a file larger than the folder's free space before anything is written.
Result<void> check_space(int folder, const std::filesystem::path& path, std::uint64_t size) {
    struct statvfs space {};
    if (::fstatvfs(folder, &space) != 0)
        return {};  // unknown: the writes will tell
    std::uint64_t free = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(space.f_bavail),
                               static_cast<std::uint64_t>(space.f_frsize), &free))
        free = std::numeric_limits<std::uint64_t>::max();
    if (size <= free)
        return {};
    return fail(fmt::format("não há espaço livre bastante em {} ({} bytes livres, {} anunciados)",
                            path.string(), free, size));
}

// Everything after the announcement, up to the file's final name.
Result<std::filesystem::path> store(channel::Channel& channel, const channel::FileStart& start,
                                    const std::filesystem::path& folder, int folder_fd,
                                    std::string_view peer_name, const Receiving& options) {
    auto name = received_name(start.name);
    if (!name)
        return std::unexpected(name.error());
    if (auto room = check_space(folder_fd, folder, start.size); !room)
        return std::unexpected(room.error());
    auto planned = first_free_number(folder, *name);
    if (!planned)
        return std::unexpected(planned.error());
    sayf("← recebendo {} de {} ({} bytes)",
         text::escape_control((folder / numbered_name(*name, *planned)).string()),
         text::escape_control(peer_name), start.size);
    auto incoming = Incoming::create(folder_fd, options.unnamed_file);
    if (!incoming)
        return std::unexpected(incoming.error());
    auto received = receive_item(
        channel, start.size,
        [&](std::span<const std::uint8_t> bytes) { return write_all(incoming->fd(), bytes); },
        "arquivo");
    if (!received)
        return std::unexpected(received.error());
    if (::fsync(incoming->fd()) != 0)
        return system_error();
    auto final_name = claim_free_name(
        *name, [&](const std::string& candidate) { return incoming->name_as(candidate); },
        *planned);
    if (!final_name)
        return std::unexpected(final_name.error());
    return folder / *final_name;
}

}  // namespace

Result<std::filesystem::path> receive(channel::Channel& channel, std::string_view peer_name,
                                      const Receiving& options) {
    channel.set_read_timeout(options.timeout);
    auto start = channel::recv_one<channel::FileStart>(channel, "esperava FileStart, veio ");
    if (!start)
        return std::unexpected(start.error());
    auto folder = downloads_dir();
    if (auto created = file::create_folder(folder); !created)
        return std::unexpected(created.error());
    Fd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder_fd.get() < 0)
        return system_error();
    auto saved = store(channel, *start, folder, folder_fd.get(), peer_name, options);
    if (!saved) {
        (void)channel.send(channel::FileAck{false, saved.error().text()});
        return saved;
    }
    sayf("← arquivo salvo em {}", text::escape_control(saved->string()));
    if (auto sent = channel.send(channel::FileAck{true, text::repair_utf8(saved->native())}); !sent)
        return std::unexpected(sent.error());
    return saved;
}

}  // namespace kiv::transfer
