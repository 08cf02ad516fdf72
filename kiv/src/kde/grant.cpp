#include "kde/grant.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "file.hpp"
#include "home.hpp"
#include "kde/connection.hpp"
#include "process.hpp"
#include "say.hpp"
#include "sha256.hpp"

namespace kiv::kde {
namespace {

// KWin compares the Exec value itself with the executable: a path that would need quoting or
// field-code escapes never matches.
constexpr std::string_view EXEC_RESERVED = " \t\n\r\"'\\><~|&;$*?#()`%=";
constexpr std::size_t GRANT_LIMIT = 64 * 1024;

// The program an entry's text grants; empty without an Exec line.
std::filesystem::path exec_of(std::string_view entry) {
    constexpr std::string_view EXEC = "\nExec=";
    auto at = entry.find(EXEC);
    if (at == std::string_view::npos)
        return {};
    auto value = entry.substr(at + EXEC.size());
    return value.substr(0, value.find('\n'));
}

}  // namespace

std::filesystem::path applications_folder() {
    if (auto data = identity::env_utf8("XDG_DATA_HOME"); data && data->starts_with('/'))
        return std::filesystem::path(*data) / "applications";
    return identity::user_home().value_or("/") / ".local" / "share" / "applications";
}

std::filesystem::path grant_path(const std::filesystem::path& program) {
    return applications_folder() /
           fmt::format("tessaloom-{}.desktop", sha256_hex(program.string()).substr(0, 16));
}

std::string grant_text(const std::filesystem::path& program) {
    return fmt::format(
        "[Desktop Entry]\nType=Application\nName=Tessaloom\nExec={}\nNoDisplay=true\n"
        "X-KDE-Wayland-Interfaces={},{}\n",
        program.string(), FAKE_INPUT, SCREENCAST);
}

Result<bool> grant(const std::filesystem::path& program) {
    if (!program.is_absolute() ||
        program.string().find_first_of(EXEC_RESERVED) != std::string::npos)
        return fail(
            fmt::format("o KDE não autoriza um programa neste caminho: {}", program.string()));
    auto path = grant_path(program);
    auto text = grant_text(program);
    auto present = file::read_if_present(path, GRANT_LIMIT);
    if (present && *present == text)
        return false;
    auto done = file::create_folder(path.parent_path());
    if (done)
        done = file::write_replacing(path, path.string() + ".novo", text, file::Access::shared);
    if (!done)
        return fail("não consegui autorizar o programa no KDE", done.error());
    return true;
}

void grant_self_on_kwin() {
    auto connection = Connection::open();
    if (!connection || !(*connection)->is_kwin())
        return;
    auto self = process::own_executable();
    auto written = self ? grant(*self) : std::unexpected(self.error());
    if (!written)
        say(written.error().chain());
    else if (*written)
        sayf("KDE: autorizei {} a controlar teclado e mouse no KWin ({})", self->string(),
             grant_path(*self).string());
}

Access access_state(std::optional<bool> offered) {
    if (!offered)
        return Access::NoCompositor;
    if (*offered)
        return Access::Offered;
    auto self = process::own_executable();
    if (!self || entry_state(*self) == Access::NotGranted)
        return Access::NotGranted;
    return Access::Waiting;
}

Access entry_state(const std::filesystem::path& program) {
    std::error_code ignored;
    return std::filesystem::exists(grant_path(program), ignored) ? Access::Granted
                                                                 : Access::NotGranted;
}

std::string access_line(Access access, const std::filesystem::path& program) {
    auto who = fmt::format("{} ({})", program.filename().string(), program.string());
    switch (access) {
        case Access::Offered:
            return fmt::format("KDE: o KWin deixa {} controlar teclado e mouse", who);
        case Access::Granted:
            return fmt::format("KDE: {} está autorizado a controlar teclado e mouse", who);
        case Access::Waiting:
            return fmt::format(
                "KDE: {} está autorizado, mas o KWin ainda não lhe oferece teclado "
                "e mouse (o KDE nota uma autorização nova em alguns segundos)",
                who);
        case Access::NotGranted:
            return fmt::format("KDE: {} não está autorizado a controlar teclado e mouse; {}", who,
                               program.filename() == APPLICATION
                                   ? "o aplicativo se autoriza quando é aberto"
                                   : "`kiv kde-access install` o autoriza");
        case Access::NoCompositor:
            break;
    }
    return "KDE: nenhum compositor KDE responde nesta sessão";
}

std::string own_access_line(Access access) {
    return access_line(access, process::own_executable().value_or(std::filesystem::path()));
}

std::vector<std::filesystem::path> application_programs(const std::filesystem::path& program) {
    std::vector<std::filesystem::path> found;
    auto beside = program.parent_path() / APPLICATION;
    std::error_code error;
    if (std::filesystem::exists(beside, error))
        found.push_back(beside);
    for (std::filesystem::directory_iterator entries(applications_folder(), error), end;
         !error && entries != end; entries.increment(error)) {
        auto name = entries->path().filename().string();
        if (!name.starts_with(fmt::format("{}-", APPLICATION)) || !name.ends_with(".desktop"))
            continue;
        auto text = file::read_if_present(entries->path(), GRANT_LIMIT);
        if (!text || !*text)
            continue;
        auto granted = exec_of(**text);
        if (granted.filename() == APPLICATION && std::ranges::find(found, granted) == found.end())
            found.push_back(granted);
    }
    return found;
}

}  // namespace kiv::kde
