#include "say.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "chan.hpp"
#include "events.hpp"
#include "home.hpp"

namespace kiv {
namespace {

std::atomic<bool> rotation_allowed{true};

// Counts lines queued and written so say_flush can wait for the writer.
struct Progress {
    std::mutex lock;
    std::condition_variable advanced;
    std::uint64_t queued = 0;
    std::uint64_t written = 0;
};

// Never destroyed: the detached writer thread may still signal it while the process exits.
Progress& progress() {
    static auto* instance = new Progress;
    return *instance;
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::uint64_t unix_seconds() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

void mark_written() {
    auto& p = progress();
    {
        std::lock_guard guard(p.lock);
        ++p.written;
    }
    p.advanced.notify_all();
}

// The open log file, opened again (and so rotated) once it grows past the threshold during the
// run: lines that strangers on the network can cause must not fill the disk.
class LogFile {
  public:
    LogFile() { open(); }
    ~LogFile() { close(); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // A file that has passed the threshold is moved aside before the line, as at start.
    void append(const std::string& line) {
        if (fd_ >= 0 && size_ > rotate_above_ && rotation_allowed.load()) {
            close();
            open();
        }
        if (fd_ < 0)
            return;
        auto text = fmt::format("{} {}\n", unix_seconds(), line);
        write_all(fd_, text);
        size_ += text.size();
    }

  private:
    void open() {
        fd_ = open_log().value_or(-1);
        struct stat info {};
        size_ =
            fd_ >= 0 && ::fstat(fd_, &info) == 0 ? static_cast<std::uintmax_t>(info.st_size) : 0;
        // A file still too big was not moved aside; it is tried again a threshold later, not at
        // every line.
        rotate_above_ = size_ > LOG_ROTATE_BYTES ? size_ + LOG_ROTATE_BYTES : LOG_ROTATE_BYTES;
    }
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    int fd_ = -1;
    std::uintmax_t size_ = 0;
    std::uintmax_t rotate_above_ = LOG_ROTATE_BYTES;
};

void write_line(LogFile& file, const std::string& line) {
    std::fflush(stdout);  // keep order with anything printed through stdio
    write_all(STDOUT_FILENO, line + "\n");
    file.append(line);
}

void writer(chan::Receiver<std::string> lines) {
    LogFile file;
    while (auto line = lines.recv()) {
        write_line(file, *line);
        mark_written();
    }
}

// The process-wide sending end; created once, never dropped.
const chan::Sender<std::string>* out() {
    static const chan::Sender<std::string>* sender = []() -> const chan::Sender<std::string>* {
        auto [tx, rx] = chan::channel<std::string>();
        try {
            std::thread(writer, std::move(rx)).detach();
        } catch (const std::system_error&) {
            return nullptr;
        }
        return new chan::Sender<std::string>(std::move(tx));
    }();
    return sender;
}

void enqueue(std::string line) {
    events::emit(events::Log{line});
    const auto* sender = out();
    if (sender == nullptr) {  // no writer thread: print it ourselves, stdout only
        write_all(STDOUT_FILENO, line + "\n");
        return;
    }
    {
        std::lock_guard guard(progress().lock);
        ++progress().queued;
    }
    if (!sender->send(std::move(line)))
        mark_written();
}

}  // namespace

std::filesystem::path log_path() {
    return identity::home() / "tessaloom.log";
}

void keep_log_unrotated() {
    rotation_allowed.store(false);
}

std::optional<int> open_log() {
    auto path = log_path();
    std::error_code error;
    auto folder = path.parent_path();
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, error);
        if (error)
            return std::nullopt;
    }
    auto size = std::filesystem::file_size(path, error);
    if (!error && size > LOG_ROTATE_BYTES && rotation_allowed.load()) {
        std::filesystem::rename(path, std::filesystem::path(path).concat(".1"), error);
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return std::nullopt;
    return fd;
}

void say(std::string line) {
    enqueue(std::move(line));
}
void say(std::string_view line) {
    enqueue(std::string(line));
}
void say(const char* line) {
    enqueue(std::string(line == nullptr ? "" : line));
}

bool debug_enabled() {
    return std::getenv("KIV_DEBUG") != nullptr;
}

void say_flush() {
    auto& p = progress();
    std::unique_lock guard(p.lock);
    std::uint64_t target = p.queued;
    p.advanced.wait_for(guard, std::chrono::seconds(5), [&] { return p.written >= target; });
}

}  // namespace kiv
