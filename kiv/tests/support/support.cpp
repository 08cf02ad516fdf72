#include "support/support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/tied_fork.hpp"

namespace kiv::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kiv-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Make everything writable again so tests that removed permissions can still be cleaned.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str()))
        old_ = old;
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

void drain(int fd, std::string& into) {
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        into.append(buffer, static_cast<size_t>(n));
}

int wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (true) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A child's arguments and environment, made before the fork: the forked copy of this
// multithreaded process may only call what takes no lock, since another thread may have held one
// (the allocator's under AddressSanitizer) when it forked, and an allocation would wait for ever.
class ExecPlan {
  public:
    ExecPlan(const std::vector<std::string>& argv, const Env& env) : argv_text_(argv) {
        for (char** entry = environ; *entry != nullptr; ++entry) {
            std::string_view text(*entry);
            if (!env.contains(std::string(text.substr(0, text.find('=')))))
                env_text_.emplace_back(text);
        }
        for (const auto& [name, value] : env)
            env_text_.push_back(name + "=" + value);
        for (auto& text : argv_text_)
            argv_.push_back(text.data());
        argv_.push_back(nullptr);
        for (auto& text : env_text_)
            envp_.push_back(text.data());
        envp_.push_back(nullptr);
    }

    [[noreturn]] void exec() const {
        ::execvpe(argv_[0], argv_.data(), envp_.data());
        ::_exit(127);
    }

  private:
    std::vector<std::string> argv_text_, env_text_;
    std::vector<char*> argv_, envp_;
};

}  // namespace

Finished run(const std::vector<std::string>& argv, const Env& env, const std::string& input,
             std::chrono::milliseconds timeout) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) {
        throw std::runtime_error("pipe failed");
    }
    const ExecPlan plan(argv, env);
    const pid_t pid = fork_tied([&] {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        plan.exec();
    });
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    Finished result;
    std::thread feeder([&] {
        std::string_view rest = input;
        while (!rest.empty()) {
            ssize_t n = ::write(in[1], rest.data(), rest.size());
            if (n <= 0)
                break;
            rest.remove_prefix(static_cast<size_t>(n));
        }
        ::close(in[1]);
    });
    std::thread out_reader([&] { drain(out[0], result.out); });
    std::thread err_reader([&] { drain(err[0], result.err); });
    result.exit_code = wait_exit(pid, timeout);
    feeder.join();
    out_reader.join();
    err_reader.join();
    ::close(out[0]);
    ::close(err[0]);
    return result;
}

Finished run_forked(const std::function<int()>& body, std::chrono::milliseconds timeout) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe");
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        int code = body();
        std::fflush(stdout);
        ::_exit(code);
    }
    ::close(out[1]);
    ::close(err[1]);
    Finished result;
    std::thread out_reader([&] { drain(out[0], result.out); });
    std::thread err_reader([&] { drain(err[0], result.err); });
    result.exit_code = wait_exit(pid, timeout);
    out_reader.join();
    err_reader.join();
    ::close(out[0]);
    ::close(err[0]);
    return result;
}

struct Child::Impl {
    mutable std::mutex lock;
    mutable std::condition_variable grew;
    std::string output;
    std::thread reader;
    int fd = -1;
    // Set once the child is reaped: the reader then stops at the first quiet moment, since a
    // grandchild (a service the child started) may hold the pipe open for good.
    std::atomic<bool> child_gone{false};
    bool reader_done = false;  // guarded by `lock`, signalled through `grew`
};

constexpr int QUIET_MS = 100;
// How long `wait` lets the reader take in what the child wrote last (a grandchild that goes on
// writing would keep it from ever being quiet).
constexpr auto DRAIN_LIMIT = std::chrono::seconds(2);

Child::Child(const std::vector<std::string>& argv, const Env& env, int on_our_death)
    : impl_(new Impl) {
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC))
        throw std::runtime_error("pipe");
    const ExecPlan plan(argv, env);
    pid_ = fork_tied(
        [&] {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            plan.exec();
        },
        on_our_death);
    ::close(in[0]);
    ::close(out[1]);
    stdin_fd_ = in[1];
    impl_->fd = out[0];
    // Output until the pipe ends, or until it is quiet after the child is gone.
    impl_->reader = std::thread([impl = impl_] {
        char buffer[4096];
        while (true) {
            pollfd ready{impl->fd, POLLIN, 0};
            const int polled = ::poll(&ready, 1, QUIET_MS);
            if ((polled == 0 && impl->child_gone) || (polled < 0 && errno != EINTR))
                break;
            if (polled <= 0)
                continue;
            const ssize_t n = ::read(impl->fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            std::lock_guard guard(impl->lock);
            impl->output.append(buffer, static_cast<size_t>(n));
            impl->grew.notify_all();
        }
        std::lock_guard guard(impl->lock);
        impl->reader_done = true;
        impl->grew.notify_all();
    });
}

Child::~Child() {
    if (!status_) {
        ::kill(pid_, SIGKILL);
        wait(std::chrono::seconds(10));
    }
    if (stdin_fd_ >= 0)
        ::close(stdin_fd_);
    impl_->child_gone = true;
    if (impl_->reader.joinable())
        impl_->reader.join();
    ::close(impl_->fd);
    delete impl_;
}

std::string Child::output() const {
    std::lock_guard guard(impl_->lock);
    return impl_->output;
}

bool Child::wait_for(const std::string& text, std::chrono::milliseconds timeout) const {
    std::unique_lock guard(impl_->lock);
    return impl_->grew.wait_for(guard, timeout,
                                [&] { return impl_->output.find(text) != std::string::npos; });
}

void Child::signal(int sig) const {
    ::kill(pid_, sig);
}

void Child::write_stdin(std::string_view bytes) const {
    while (!bytes.empty()) {
        ssize_t n = ::write(stdin_fd_, bytes.data(), bytes.size());
        if (n <= 0)
            return;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

void Child::close_stdin() {
    if (stdin_fd_ >= 0)
        ::close(stdin_fd_);
    stdin_fd_ = -1;
}

int Child::wait(std::chrono::milliseconds timeout) {
    if (!status_) {
        status_ = wait_exit(pid_, timeout);
        // Whoever looks at the output next sees all the child wrote: its last lines may still be
        // in the pipe when it is reaped.
        impl_->child_gone = true;
        std::unique_lock guard(impl_->lock);
        impl_->grew.wait_for(guard, DRAIN_LIMIT, [&] { return impl_->reader_done; });
    }
    return *status_;
}

std::vector<std::string> logged_lines(chan::Receiver<events::Event>& events,
                                      std::string_view prefix) {
    std::vector<std::string> lines;
    while (auto event = events.try_recv())
        if (auto* log = std::get_if<events::Log>(&*event); log && log->text.starts_with(prefix))
            lines.push_back(log->text);
    return lines;
}

std::string kiv_bin() {
    return KIV_BIN;
}

bool is_root() {
    return ::geteuid() == 0;
}

}  // namespace kiv::test
