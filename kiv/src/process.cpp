#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

extern char** environ;

namespace kiv::process {
namespace {

constexpr int FIRST_UNSHARED_FD = 3;

Error last_error() {
    return Error(errno_text(errno));
}

void close_fd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// A pipe whose ends are close-on-exec and above the standard descriptors, so that making one the
// child's standard descriptor never meets itself.
struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() {
        close_fd(read);
        close_fd(write);
    }
};

Result<void> open_pipe(Pipe& pipe) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return fail(last_error());
    for (int i = 0; i < 2; ++i) {
        int& slot = i == 0 ? pipe.read : pipe.write;
        slot = ends[i];
        if (slot < FIRST_UNSHARED_FD) {
            const int moved = ::fcntl(slot, F_DUPFD_CLOEXEC, FIRST_UNSHARED_FD);
            ::close(slot);
            slot = moved;
            if (moved < 0)
                return fail(last_error());
        }
    }
    return {};
}

// The child's descriptors and signals: the pipes as standard input and output, every other
// descriptor closed, no blocked signal and the stop signals at their default.
class SpawnSetup {
  public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    void standard(int fd, int target) { posix_spawn_file_actions_adddup2(&actions_, fd, target); }

    void finish() {
        posix_spawn_file_actions_addclosefrom_np(&actions_, FIRST_UNSHARED_FD);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes_, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        posix_spawnattr_setsigdefault(&attributes_, &defaults);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

}  // namespace

Result<Child> Child::start(const std::string& program, const std::vector<std::string>& args,
                           Pipes pipes) {
    Pipe in, out;
    if (pipes.input)
        if (auto opened = open_pipe(in); !opened)
            return fail(opened.error());
    if (pipes.output)
        if (auto opened = open_pipe(out); !opened)
            return fail(opened.error());
    SpawnSetup setup;
    if (pipes.input)
        setup.standard(in.read, STDIN_FILENO);
    if (pipes.output)
        setup.standard(out.write, STDOUT_FILENO);
    setup.finish();

    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    if (int code = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(),
                                 argv.data(), environ);
        code != 0)
        return fail(Error(errno_text(code)));
    return Child(pid, std::exchange(in.write, -1), std::exchange(out.read, -1));
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      input_(std::exchange(other.input_, -1)),
      output_(std::exchange(other.output_, -1)),
      status_(other.status_) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        close_input();
        close_output();
        pid_ = std::exchange(other.pid_, -1);
        input_ = std::exchange(other.input_, -1);
        output_ = std::exchange(other.output_, -1);
        status_ = other.status_;
    }
    return *this;
}

Child::~Child() {
    close_input();
    close_output();
}

void Child::close_input() {
    close_fd(input_);
}

void Child::close_output() {
    close_fd(output_);
}

Result<std::string> Child::read_line(std::chrono::milliseconds timeout, std::size_t limit) {
    if (output_ < 0)
        return fail("sem saída");
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return fail("timed out");
        pollfd ready{output_, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled < 0)
            return fail(last_error());
        if (polled == 0)
            continue;
        char byte = 0;
        const ssize_t n = ::read(output_, &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(last_error());
        if (n == 0 || byte == '\n')
            return line;
        if (line.size() >= limit)
            return fail("linha longa demais");
        line.push_back(byte);
    }
}

Result<std::optional<int>> Child::try_wait() {
    if (status_)
        return status_;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done < 0)
        return fail(last_error());
    if (done == 0)
        return std::nullopt;
    status_ = status;
    return status_;
}

Result<int> Child::wait() {
    while (!status_) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, 0);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            return fail(last_error());
        status_ = status;
    }
    return *status_;
}

Result<void> Child::kill() {
    if (status_ || pid_ <= 0)
        return {};
    if (::kill(pid_, SIGKILL) != 0)
        return fail(last_error());
    return {};
}

namespace {

// Blocks SIGPIPE in this thread while it lives; a SIGPIPE raised meanwhile by a pipe whose
// reader is gone is taken away before the mask is restored, so the write fails with EPIPE
// instead of ending a process that did not ignore the signal.
class PipeSignalHeld {
  public:
    PipeSignalHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~PipeSignalHeld() {
        if (raised_ && !was_pending_) {
            const timespec now{0, 0};
            while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;
    void raised() { raised_ = true; }

  private:
    sigset_t pipe_{};
    sigset_t old_{};
    bool was_pending_ = false;
    bool raised_ = false;
};

}  // namespace

Result<void> write_all(int fd, std::string_view bytes) {
    PipeSignalHeld held;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int code = errno;
            if (code == EPIPE)
                held.raised();
            return fail(Error(errno_text(code)));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<std::filesystem::path> own_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink(SELF, error);
    if (error)
        return fail(error.message());
    return path;
}

}  // namespace kiv::process
