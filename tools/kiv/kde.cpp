// kiv kde-access: on KDE Plasma (Wayland), whether KWin lets this program control keyboard and
// mouse (one line), and with "install" writes the one-time authorisation for this executable, as
// the desktop application does at every start.
#include "commands.hpp"
#include "kde/connection.hpp"
#include "kde/grant.hpp"
#include "process.hpp"

namespace kiv::cli {
namespace {

std::optional<bool> fake_input_offered() {
    auto connection = kde::Connection::open();
    if (!connection || !(*connection)->is_kwin())
        return std::nullopt;
    return (*connection)->global(kde::FAKE_INPUT).has_value();
}

int kde_access(Args args) {
    if (args.empty()) {
        auto state = kde::access_state(fake_input_offered());
        print_line(kde::access_line(state));
        return state == kde::Access::Offered ? 0 : 1;
    }
    if (args.size() != 1 || args[0] != "install")
        return usage_error("uso: kiv kde-access [install]");
    auto self = process::own_executable();
    auto written = self ? kde::grant(*self) : std::unexpected(self.error());
    if (!written)
        return failed(written.error());
    print_line(kde::grant_path(*self).string());
    return 0;
}

const Registration kde_registration({"kde-access",
                                     "kde-access [install]  no KDE Plasma: se o KWin deixa este "
                                     "programa controlar teclado e mouse, ou o autoriza",
                                     kde_access});

}  // namespace
}  // namespace kiv::cli
