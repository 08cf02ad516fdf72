// The update check: fetches and verifies the signed manifest, decides whether its release is
// newer than the running program, tests whether the program may replace itself where it lies,
// and, when asked, has the release downloaded and staged. Moves the status forward.
#pragma once

#include <string>

#include "error.hpp"
#include "update/manifest.hpp"
#include "update/status.hpp"

namespace kiv::update {

// Limits of the manifest's exchange.
inline constexpr std::size_t MAX_MANIFEST_BYTES = 1 << 20;
inline constexpr int MAX_REDIRECTS = 10;

// The verified manifest from the update server.
Result<Manifest> fetch_manifest();

// Runs one check under the operation lock; returns the new status.
Result<Status> check(const std::string& running_version, bool download);

}  // namespace kiv::update
