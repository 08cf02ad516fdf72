#include "shell/entry.hpp"

#include <charconv>
#include <cstdio>

#include <fmt/format.h>

#include "sha256.hpp"

namespace tessaloom {
namespace {

// The remote-desk child and the image-window child run in the core (super host, viewer); until
// they are part of this build these stand in with their usage checks and a clear failure.
int desk_child(std::span<const std::string> args) {
    std::string_view address = args[2];
    std::string_view monitor = args[3];
    auto colon = address.rfind(':');
    unsigned port = 0, number = 0;
    bool port_ok =
        colon != std::string_view::npos &&
        std::from_chars(address.data() + colon + 1, address.data() + address.size(), port).ptr ==
            address.data() + address.size() &&
        port <= 65535;
    bool monitor_ok =
        !monitor.empty() &&
        std::from_chars(monitor.data(), monitor.data() + monitor.size(), number).ptr ==
            monitor.data() + monitor.size();
    if (!port_ok || !monitor_ok) {
        std::fprintf(stderr, "uso: --mesa <id> <endereço:porta> <monitor>\n");
        return 2;
    }
    std::fprintf(stderr, "mesa: a mesa remota não faz parte desta versão\n");
    return 1;
}

int view_child() {
    std::fprintf(stderr, "view: a janela de imagem não faz parte desta versão\n");
    return 1;
}

}  // namespace

std::vector<std::string> arguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    return args;
}

std::optional<int> run_child_role(std::span<const std::string> args) {
    if (args.size() == 4 && args[0] == "--mesa")
        return desk_child(args);
    if (args.size() >= 2 && args[0] == "view" && args[1] == "--stream")
        return view_child();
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
