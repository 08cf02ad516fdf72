// Starts a desktop tool (the URI launcher) without waiting for it; its end is collected on a
// thread of its own so no zombie is left. Failures are ignored: the pages expect no answer.
#pragma once

#include <string>
#include <vector>

namespace tessaloom {
void launch_detached(const std::vector<std::string>& argv);
}  // namespace tessaloom
