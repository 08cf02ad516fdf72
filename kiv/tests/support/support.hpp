// Helpers shared by the tests: temporary folders, environment overrides and child processes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "events.hpp"

namespace kiv::test {

// A fresh folder under /tmp, removed with everything in it on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

std::string read_file(const std::filesystem::path& path);
// Writes the whole file, making its missing folders first.
void write_file(const std::filesystem::path& path, std::string_view bytes);

struct Finished {
    int exit_code = -1;  // -1 when killed by a signal or timed out
    std::string out;
    std::string err;
};

using Env = std::map<std::string, std::string>;

// Runs argv to completion with env added to the current environment; stdin gets `input`. The
// child is killed if the test process ends first.
Finished run(const std::vector<std::string>& argv, const Env& env = {},
             const std::string& input = {},
             std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Runs `body` in a forked child (fresh process-wide state), returns its exit code and output.
// The child exits with the body's return value.
Finished run_forked(const std::function<int()>& body,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A long-running child process whose stdout and stderr are collected in the background. It is
// sent `on_our_death` if the test process ends first (SIGTERM for a script that cleans up).
class Child {
  public:
    Child(const std::vector<std::string>& argv, const Env& env = {}, int on_our_death = SIGKILL);
    ~Child();  // SIGKILL and reap when still running
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Output so far (stdout and stderr interleaved as they arrived).
    std::string output() const;
    // Waits until the output contains `text`; false on timeout.
    bool wait_for(const std::string& text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    void signal(int sig) const;
    void write_stdin(std::string_view bytes) const;
    void close_stdin();
    // Waits for the exit and for what the child wrote up to it (output() then holds it all); the
    // exit code, or -1 on a signal or timeout.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  private:
    struct Impl;
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    Impl* impl_ = nullptr;
    std::optional<int> status_;
};

// The built `kiv` executable.
std::string kiv_bin();

// The texts of the log lines starting with `prefix` that `events` received so far.
std::vector<std::string> logged_lines(chan::Receiver<events::Event>& events,
                                      std::string_view prefix = "");

// True when running as root (needed for network namespaces).
bool is_root();

}  // namespace kiv::test
