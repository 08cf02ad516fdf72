// Threads of the core and the fatal-error convention: a broken invariant ends the thread that
// meets it with "PÂNICO: {}" in the log; on the main thread it ends the program.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "error.hpp"
#include "say.hpp"

namespace kiv {

// Thrown by panic(); caught at the top of every thread started through spawn().
struct Panic : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void panic(const std::string& description);

// What an exception says (its what()); `otherwise` when there is none or it is no
// std::exception.
std::string describe_exception(std::exception_ptr error, std::string_view otherwise);
// How a fatal end without an exception, or with one that says nothing, is described.
inline constexpr std::string_view UNEXPECTED_END = "término inesperado";

// Logs "PÂNICO: {}" for a failure that ended a thread.
void report_panic(std::string_view description);

// Starts a detached thread whose body cannot take the process down with an exception: a panic
// or any other escaping exception is logged and ends only that thread. Fails when the system
// cannot start a thread.
Result<void> spawn(std::function<void()> body);

// Same, but joinable.
Result<std::thread> spawn_joinable(std::function<void()> body);

// Checks `done` every `step` until it holds or `limit` has passed; whether it held.
template <class Done>
bool wait_until(Done done, std::chrono::milliseconds limit,
                std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

// On the main thread: log the fatal error, give the log 200 ms, then the default handling.
void install_fatal_handler();

}  // namespace kiv
