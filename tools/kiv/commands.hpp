// The headless front end's commands. Each command file registers itself with a static
// Registration, so adding a command never touches the dispatcher.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "error.hpp"

namespace kiv::cli {

using Args = std::span<const std::string>;

struct Command {
    std::string_view name;
    std::string_view usage;  // one line shown in the help
    int (*run)(Args args);   // args after the command name; returns the exit code
};

struct Registration {
    explicit Registration(Command command);
};

// The running version of this program (program.cpp).
std::string_view version();

// The command registered under `name`, or null.
const Command* find_command(std::string_view name);

// Runs the command on the arguments after its name and returns its exit code, once the log
// lines it said are written.
int run_command(const Command& command, Args args);

// Lists every command on `to` and returns the exit code: 0 on standard output, 2 on standard
// error.
int help(FILE* to);

// Prints "{message}\n" on standard error and returns 2, the exit code for bad usage.
int usage_error(std::string_view message);

// Prints the error with its causes (each after ": ") on standard error and returns 1.
int failed(const Error& error);

// Writes "{line}\n" on standard output at once.
void print_line(const std::string& line);

}  // namespace kiv::cli
