// The running version, one constant per executable (test builds link a second `kiv` with a
// higher one from the same objects).
#include "program.hpp"

#ifndef KIV_VERSION
#error "KIV_VERSION must be defined by the build"
#endif

namespace kiv::cli {
const std::string_view VERSION = KIV_VERSION;
}  // namespace kiv::cli
