#include "shell/entry.hpp"

#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "input/kde/injector.hpp"
#include "sha256.hpp"
#include "stream/desk_child.hpp"
#include "stream/window_child.hpp"

namespace tessaloom {

std::vector<std::string> arguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    return args;
}

std::optional<int> run_child_role(std::span<const std::string> args) {
    if (auto code = kiv::stream::desk::child_main(args))
        return code;
    if (auto code = kiv::input::kde::injector_main(args))
        return code;
    if (args.size() == 2 && args[0] == "view" && args[1] == "--stream")
        return kiv::stream::run_window_child(STDIN_FILENO, STDOUT_FILENO);
    return std::nullopt;
}

bool background_flag(std::span<const std::string> args) {
    for (const auto& arg : args)
        if (arg == "--fundo")
            return true;
    return false;
}

std::string start_line() {
    return fmt::format("Tessaloom {} iniciando (linux)", VERSION);
}

std::string application_id(const std::filesystem::path& config_folder) {
    std::error_code error;
    auto absolute = std::filesystem::absolute(config_folder, error);
    auto folder = (error ? config_folder : absolute).lexically_normal();
    if (!folder.has_filename() && folder.has_parent_path())
        folder = folder.parent_path();  // "/a/b/" is "/a/b"
    auto hash = kiv::sha256_hex(folder.string());
    // Each element of an application id must not begin with a digit.
    return "org.tessaloom.Shell.h" + hash.substr(0, 32);
}

std::optional<std::string> first_window(const std::optional<std::string>& requested,
                                        bool background, bool welcomed) {
    if (requested)
        return requested;
    if (!welcomed)
        return "boas-vindas";
    if (background)
        return std::nullopt;
    return "main";
}

}  // namespace tessaloom
