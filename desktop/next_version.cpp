// The test build's second `tessaloom`, one patch newer, so that an update test installs a really
// newer program; its definition takes the place of the library's.
#include "shell/entry.hpp"

namespace tessaloom {
const std::string_view VERSION = TESSALOOM_NEXT_VERSION;
}  // namespace tessaloom
