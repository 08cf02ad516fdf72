// Installation of the staged release in place of the running bundle (the old one kept aside
// until the new one is in, and put back when that fails), the relaunch of the new bundle as a
// new process, the new process's wait for the old one, and the check after a start whether the
// update took (marker "atualizacao-instalada").
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error.hpp"

namespace kiv::update {

inline constexpr std::chrono::milliseconds WAIT_PREVIOUS_LIMIT{20000};

// Installs the ledger's ready release; returns the bundle's path, to relaunch.
Result<std::filesystem::path> install_ready();

// Puts the bundle `fresh` in the place of `current` (rename, else an in-process copy).
Result<void> swap_bundle(const std::filesystem::path& current, const std::filesystem::path& fresh);

// Starts <bundle>/bin/<program> with `leading` (the program's own first arguments, "run" for
// `kiv run`), then "--esperar" and this process's id, then `extra`: a new session, the
// environment and standard streams inherited, no other descriptor, no shell.
Result<void> relaunch(const std::filesystem::path& bundle, const std::vector<std::string>& extra,
                      const std::vector<std::string>& leading = {});

// Waits while the process named after "--esperar" in this process's command line lives, at most
// `limit`; returns at once without a valid process id there.
void wait_previous(std::chrono::milliseconds limit = WAIT_PREVIOUS_LIMIT);
// The same over given arguments.
void wait_previous(std::span<const std::string> args,
                   std::chrono::milliseconds limit = WAIT_PREVIOUS_LIMIT);

// The version when this start follows a successful update to it; consumes the marker and the
// staging folder in any case.
std::optional<std::string> after_start(const std::string& running_version);

// "atualizacao-instalada" in the configuration folder.
std::filesystem::path installed_marker();

}  // namespace kiv::update
