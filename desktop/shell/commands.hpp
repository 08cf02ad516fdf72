// The commands the pages call, in one table: each name with its declared arguments, whether it
// runs directly (on the caller's thread, the event loop for a page) or as a task on the task
// pool, and its body. The dispatcher matches names byte for byte, reads the arguments in the
// table's order and settles the call once.
#pragma once

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "shell/args.hpp"
#include "shell/invoke.hpp"

namespace tessaloom {

enum class Runs { Direct, Task };

// What a body gets: the shell, its typed arguments, the calling window and the reply (which a
// body settles itself only when it must answer before it ends, as `sair` does).
struct Run {
    const Context& context;
    const Args& args;
    const std::string& window;
    const Reply& reply;
};

// A body answers JSON text or an error text.
using Body = kiv::Result<std::string> (*)(const Run& run);

struct CommandEntry {
    std::string_view name;
    std::span<const ArgRule> args;
    Runs runs;
    Body body;
};

std::span<const CommandEntry> command_table();
const CommandEntry* find_command(std::string_view name);

// The invoke handler of the build: declines unknown names, takes every other call.
bool handle_call(const Context& context, Call& call);

// The same call from JSON text (scripts and tests): `reply` is settled once. Arguments that are
// not a JSON object are refused like any argument fault.
void dispatch(const Context& context, const std::string& command, std::string_view args_json,
              const std::string& window, Reply reply);

// dispatch() and wait for its answer: the JSON value, or the error text. Never call it on the
// host's event loop.
kiv::Result<std::string> dispatch_and_wait(const Context& context, const std::string& command,
                                           std::string_view args_json, const std::string& window);

// Times the commands use; tests shorten them.
struct CommandTiming {
    std::chrono::milliseconds overlay_life{2500};
    std::chrono::milliseconds chip_life{120000};
};
CommandTiming& command_timing();

// Starts a desktop tool with these arguments without waiting for it; tests replace it.
using Launcher = std::function<void(const std::vector<std::string>& argv)>;
Launcher& launcher();

}  // namespace tessaloom
