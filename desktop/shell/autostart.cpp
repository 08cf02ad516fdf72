#include "shell/autostart.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "file.hpp"

namespace tessaloom::autostart {
namespace {

constexpr std::size_t ENTRY_LIMIT = 64 * 1024;

}  // namespace

std::filesystem::path folder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/')
        return std::filesystem::path(config) / "autostart";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "") / ".config" / "autostart";
}

std::filesystem::path entry_path() {
    return folder() / ENTRY_NAME;
}

std::string entry_text(const std::filesystem::path& executable) {
    return fmt::format(
        "[Desktop Entry]\nType=Application\nName=Tessaloom\nIcon=tessaloom\n"
        "Exec={}\nTerminal=false\nX-GNOME-Autostart-enabled=true\n",
        exec_value({executable.string(), "--fundo"}));
}

kiv::Result<void> enable(const std::filesystem::path& executable) {
    auto path = entry_path();
    auto done = kiv::file::create_folder(folder());
    if (done)
        done = kiv::file::write_replacing(path, path.string() + ".novo", entry_text(executable),
                                          kiv::file::Access::shared);
    if (!done)
        return kiv::fail("não consegui ligar o início junto com a sessão", done.error());
    return {};
}

kiv::Result<void> disable() {
    std::error_code error;
    std::filesystem::remove(entry_path(), error);
    if (error)
        return kiv::fail("não consegui desligar o início junto com a sessão: " + error.message());
    return {};
}

kiv::Result<bool> enabled() {
    auto text = kiv::file::read_if_present(entry_path(), ENTRY_LIMIT);
    if (!text)
        return kiv::fail("não consegui ler o início junto com a sessão", text.error());
    if (!*text)
        return false;
    auto exec = kiv::desktop_entry::key_value(**text, "Exec");
    return exec && parse_exec(*exec) && kiv::desktop_entry::key_value(**text, "Hidden") != "true";
}

}  // namespace tessaloom::autostart
