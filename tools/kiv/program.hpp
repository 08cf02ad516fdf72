// `kiv` comes in two parts. The executable runs the requests to a running daemon itself (status,
// events, apply, forget, peers) and loads the rest of the program, a library with the daemon,
// desks, windows, sound and updates, for anything else: those requests then start without
// mapping the video, sound and network libraries the rest links.
#pragma once

#include <string_view>

namespace kiv::cli {

// The executable's version (version.cpp); the rest is given it when loaded.
extern const std::string_view VERSION;

// The name of the rest's entry point, which runs the command line as the whole program would.
inline constexpr const char* PROGRAM_ENTRY = "kiv_program_main";
using ProgramEntry = int (*)(int argc, char** argv, const char* version);

}  // namespace kiv::cli
