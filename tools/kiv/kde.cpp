// kiv kde-access: on KDE Plasma (Wayland), whether KWin lets the desktop application and `kiv`
// control keyboard and mouse (a line for each), and with "install" writes the one-time
// authorisation for this executable, as the desktop application does at every start.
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

// A line for each program that may control keyboard and mouse here, the application's first;
// 0 when one of them can.
int report_access() {
    auto state = kde::access_state(fake_input_offered());
    auto self = process::own_executable();
    if (state == kde::Access::NoCompositor || !self) {
        print_line(kde::own_access_line(state));
        return 1;
    }
    bool able = state == kde::Access::Offered;
    for (const auto& application : kde::application_programs(*self)) {
        auto entry = kde::entry_state(application);
        able = able || entry == kde::Access::Granted;
        print_line(kde::access_line(entry, application));
    }
    print_line(kde::access_line(state, *self));
    return able ? 0 : 1;
}

int kde_access(Args args) {
    if (args.empty())
        return report_access();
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
                                     "kde-access [install]  no KDE Plasma: se o KWin deixa o "
                                     "aplicativo e o kiv controlar teclado e mouse, ou autoriza o "
                                     "kiv",
                                     kde_access});

}  // namespace
}  // namespace kiv::cli
