#include "shell/standins.hpp"

#include <cstdlib>

#include "text.hpp"

namespace tessaloom::standin {

std::filesystem::path downloads_dir() {
    if (const char* chosen = std::getenv("KIV_DOWNLOADS");
        chosen != nullptr && kiv::text::is_utf8(chosen))
        return chosen;
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != 0)
        return std::filesystem::path(home) / "Downloads" / "Tessaloom";
    return "Tessaloom";
}

kiv::Result<std::string> send_file(const kiv::daemon::Daemon&, const std::filesystem::path&,
                                   const std::string&) {
    return kiv::fail("o envio de arquivos ainda não existe nesta versão");
}

}  // namespace tessaloom::standin
