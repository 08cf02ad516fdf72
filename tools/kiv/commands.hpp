// The headless front end's commands. Each command file registers itself with a static
// Registration, so adding a command never touches the dispatcher.
#pragma once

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

// The running version of this program.
extern const std::string_view VERSION;

// Prints "{message}\n" on standard error and returns 2, the exit code for bad usage.
int usage_error(std::string_view message);

// Prints the error with its causes (each after ": ") on standard error and returns 1.
int failed(const Error& error);

}  // namespace kiv::cli
