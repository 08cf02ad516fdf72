// What the command line and the environment decide at start: the process's role (a remote-desk
// child, the image-window child, or the shell), the background flag, the start line, the
// single-instance identity of a configuration folder and the first window.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaloom {

// The running version: defined alone in shell/version.cpp, so that a program of the test build
// that defines it itself (a newer version for the update tests) links the same objects.
extern const std::string_view VERSION;

// The arguments after the program's path, byte for byte.
std::vector<std::string> arguments(int argc, char** argv);

// Runs the child role the arguments name (exactly four led by "--mesa": the remote desk; "view"
// "--stream": the image window) and gives its exit code; nothing for an ordinary start.
std::optional<int> run_child_role(std::span<const std::string> args);

// True when an argument is exactly "--fundo".
bool background_flag(std::span<const std::string> args);

// "Tessaloom 0.4.1 iniciando (linux)".
std::string start_line();

// The single-instance identity of the shells of one configuration folder in one session.
std::string application_id(const std::filesystem::path& config_folder);

// The window setup opens first: TESSALOOM_ABRIR's label when set, else none after a background
// start once welcomed, else "main" when welcomed and "boas-vindas" before.
std::optional<std::string> first_window(const std::optional<std::string>& requested,
                                        bool background, bool welcomed);

}  // namespace tessaloom
