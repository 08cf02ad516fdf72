#include "shell/shared.hpp"

namespace tessaloom {

void cancel_pairing(Shared&) {}

}  // namespace tessaloom
