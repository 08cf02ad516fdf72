// The desk child process that the super host starts for each monitor of a source computer
// (this executable with "--mesa"): one desk of that monitor, shown full-screen, ending with the
// parent.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace kiv::stream::desk {

// The process's exit code when `args` (after the program path) are a desk child's, else none.
std::optional<int> child_main(std::span<const std::string> args);

}  // namespace kiv::stream::desk
