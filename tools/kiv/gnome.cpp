// kiv gnome-extension: on GNOME, whether the program's shell extension lets this computer control
// the others (one line), and with "install" puts it in place for this user, as the desktop
// application's permission request does, for machines without it.
#include "commands.hpp"
#include "gnome/bus.hpp"
#include "gnome/extension_access.hpp"
#include "update/gnome_extension.hpp"

namespace kiv::cli {
namespace {

int gnome_extension(Args args) {
    if (args.empty()) {
        auto state = gnome::extension_access(gnome::Bus::process(), version());
        print_line(gnome::access_line(state, version()));
        return state.access == gnome::Access::Active ? 0 : 1;
    }
    if (args.size() != 1 || args[0] != "install")
        return usage_error("uso: kiv gnome-extension [install]");
    auto installed = update::install_extension();
    if (!installed)
        return failed(installed.error());
    print_line(update::installed_line(*installed));
    return 0;
}

const Registration gnome_registration(
    {"gnome-extension",
     "gnome-extension [install]  a extensão do GNOME Shell: o estado, "
     "ou a instala para este usuário",
     gnome_extension});

}  // namespace
}  // namespace kiv::cli
