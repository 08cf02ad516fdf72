#include "shell/texts.hpp"

#include <array>
#include <cstdlib>
#include <map>

#include "settings.hpp"
#include "text.hpp"

namespace tessaloom {
namespace {

using Texts = std::array<std::string_view, 3>;  // Portuguese, English, Spanish

const std::map<std::string_view, Texts, std::less<>>& table() {
    static const std::map<std::string_view, Texts, std::less<>> texts{
        {"updated", {"Tessaloom atualizado", "Tessaloom updated", "Tessaloom actualizado"}},
        {"updated_body",
         {"Agora você está na versão {d}. O que mudou está em Novidades, no site.",
          "You're now on version {d}. See what changed under What's new on the website.",
          "Ahora tienes la versión {d}. Lo que cambió está en Novedades, en el sitio."}},
        {"new_version",
         {"Versão nova do Tessaloom", "New Tessaloom version", "Nueva versión de Tessaloom"}},
        {"new_version_body",
         {"A versão {d} está disponível. Abra o Tessaloom e clique em Atualizar.",
          "Version {d} is available. Open Tessaloom and click Update.",
          "La versión {d} está disponible. Abre Tessaloom y haz clic en Actualizar."}},
        {"update_ready",
         {"Atualização do Tessaloom pronta", "Tessaloom update ready",
          "Actualización de Tessaloom lista"}},
        {"update_ready_body",
         {"A versão {d} já foi baixada. Clique no Tessaloom e em Reiniciar para atualizar, ou "
          "deixe que ela entre sozinha na próxima pausa.",
          "Version {d} is downloaded. Click Tessaloom and choose Restart to update, or let it go "
          "in by itself during the next pause.",
          "La versión {d} ya se descargó. Haz clic en Tessaloom y en Reiniciar para actualizar, "
          "o deja que se instale sola en la próxima pausa."}},
        {"still_on",
         {"O Tessaloom continua ligado", "Tessaloom is still on", "Tessaloom sigue encendido"}},
        // Linux desktops have no menu bar of the program's: the icon sits in the system tray.
        {"still_on_mac",
         {"Ele continua ligado na bandeja do sistema. Para sair, clique no ícone e escolha Sair "
          "do Tessaloom.",
          "It stays on in the system tray. To quit, click the icon and choose Quit Tessaloom.",
          "Sigue encendido en la bandeja del sistema. Para salir, haz clic en el ícono y elige "
          "Salir de Tessaloom."}},
        {"tray_open", {"Abrir o Tessaloom", "Open Tessaloom", "Abrir Tessaloom"}},
        {"tray_arrange", {"Organizar as telas", "Arrange displays", "Organizar las pantallas"}},
        {"tray_quit", {"Sair do Tessaloom", "Quit Tessaloom", "Salir de Tessaloom"}},
        {"send_file", {"Enviar arquivo", "Send file", "Enviar archivo"}},
        {"arrived_from", {"Chegou de {d}", "Received from {d}", "Llegó de {d}"}},
    };
    return texts;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    for (auto at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
        out.append(text.substr(start, at - start)).append(to);
        start = at + from.size();
    }
    out.append(text.substr(start));
    return out;
}

}  // namespace

Language language_of(std::string_view tag) {
    if (kiv::text::starts_with_folded(tag, "pt"))
        return Language::Portuguese;
    if (kiv::text::starts_with_folded(tag, "es"))
        return Language::Spanish;
    return Language::English;
}

std::string system_locale() {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value)
            continue;
        std::string_view text(value);
        // LANGUAGE is a list of preferences, "pt_BR:en".
        return std::string(text.substr(0, text.find(':')));
    }
    return {};
}

Language ui_language() {
    auto language = kiv::settings::Settings::load().language;
    return language_of(language ? *language : system_locale());
}

std::string text_in(Language language, std::string_view key, std::string_view value) {
    auto found = table().find(key);
    std::string_view text = found == table().end() ? key : found->second[std::size_t(language)];
    return replace_all(text, "{d}", value);
}

std::string ui_text(std::string_view key, std::string_view value) {
    return text_in(ui_language(), key, value);
}

}  // namespace tessaloom
