// The version of the running program, as its executable was built with: what parts shipped
// beside it (the GNOME Shell extension) must match.
#pragma once

#include <string>
#include <string_view>

namespace kiv {

// Set once by the front end, before the daemon starts.
void set_program_version(std::string_view version);
// Empty until set.
std::string program_version();

}  // namespace kiv
