// Alone in its file: an executable that defines `VERSION` itself never pulls this one in.
#include "shell/entry.hpp"

namespace tessaloom {
const std::string_view VERSION = TESSALOOM_VERSION;
}  // namespace tessaloom
