// Child processes of the program: started with posix_spawn from an argument vector (no shell),
// with pipes for standard input and output when asked; every other descriptor of this process
// stays out of the child, which inherits standard error only. The image window starts its
// `view --stream` child through it, and so can the super host its desk children.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"

namespace kiv::process {

// The running executable, as the kernel knows it even after the file was replaced.
inline constexpr const char* SELF = "/proc/self/exe";

// The path of the running executable; the error is the system's.
Result<std::filesystem::path> own_executable();

struct Pipes {
    bool input = false;   // the child's standard input is a pipe from us, else inherited
    bool output = false;  // the child's standard output is a pipe to us, else inherited
};

class Child {
  public:
    // Starts `program` with `args` after argv[0]; the error is the system's.
    static Result<Child> start(const std::string& program, const std::vector<std::string>& args,
                               Pipes pipes);

    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Closes the pipes; a child still running is neither killed nor waited for.
    ~Child();

    pid_t pid() const { return pid_; }
    // Our ends of the pipes; -1 when there is none or it was closed.
    int input() const { return input_; }
    int output() const { return output_; }
    void close_input();
    void close_output();

    // One line of standard output without its line end, read within `timeout`: at most `limit`
    // bytes; the end of the output gives what came before it. "timed out" when the time ran
    // out, "linha longa demais" past the limit.
    Result<std::string> read_line(std::chrono::milliseconds timeout, std::size_t limit);

    // The wait status once the child has ended; a non-blocking check.
    Result<std::optional<int>> try_wait();
    // Waits for the end, again after interruptions.
    Result<int> wait();
    // SIGKILL; nothing once the child was reaped.
    Result<void> kill();
    bool reaped() const { return status_.has_value(); }

  private:
    Child(pid_t pid, int input, int output) : pid_(pid), input_(input), output_(output) {}

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::optional<int> status_;
};

// Writes all of `bytes`, again after interruptions; the error is the system's.
Result<void> write_all(int fd, std::string_view bytes);

}  // namespace kiv::process
