#include "gnome/extension_access.hpp"

#include <gio/gio.h>

#include <fmt/format.h>

#include "home.hpp"

namespace kiv::gnome {
namespace {

// The shell's extension states (GetExtensionInfo "state").
constexpr double ENABLED = 1, DISABLED = 2, FAILED = 3, OUT_OF_DATE = 4, INITIALIZED = 6;
constexpr const char* SHELL_SCHEMA = "org.gnome.shell";
constexpr const char* ENABLED_KEY = "enabled-extensions";
constexpr const char* FROM = "teclado e mouse: ";

std::string text_of(GVariant* dict, const char* key) {
    const char* value = nullptr;
    return g_variant_lookup(dict, key, "&s", &value) ? value : "";
}

}  // namespace

AccessState access_of_info(GVariant* info, bool installed, std::string_view version) {
    if (!info)
        return {Access::NoShell, ""};
    double state = 0;
    if (!g_variant_lookup(info, "state", "d", &state))
        return {installed ? Access::NotLoaded : Access::NotInstalled, ""};
    if (state == FAILED || state == OUT_OF_DATE)
        return {Access::Failed, text_of(info, "error")};
    if (state == DISABLED || state == INITIALIZED)
        return {Access::SwitchedOff, ""};
    if (state != ENABLED)
        return {Access::NotLoaded, ""};
    auto running = text_of(info, "version-name");
    if (!version.empty() && running != version)
        return {Access::OtherVersion, running};
    return {Access::Active, ""};
}

bool in_gnome_shell_session(Bus& bus) {
    auto wayland = identity::env_utf8("WAYLAND_DISPLAY");
    return wayland && !wayland->empty() && bus.has_owner(SHELL_EXTENSIONS.name);
}

AccessState extension_access(Bus& bus, std::string_view version) {
    auto answer = bus.call(SHELL_EXTENSIONS, "GetExtensionInfo",
                           g_variant_new("(s)", std::string(EXTENSION_ID).c_str()));
    Variant info;
    if (answer)
        info = Variant(g_variant_get_child_value(answer->get(), 0));
    return access_of_info(info.get(), extension_installed(), version);
}

std::string access_line(const AccessState& state, std::string_view version) {
    switch (state.access) {
        case Access::Active:
            return fmt::format(
                "{}a extensão do Tessaloom para o GNOME Shell está ativa; este "
                "computador controla os outros pelas bordas",
                FROM);
        case Access::NoShell:
            return fmt::format(
                "{}o GNOME Shell não responde; este computador não controla os outros", FROM);
        case Access::NotInstalled:
            return fmt::format(
                "{}sem a extensão do Tessaloom para o GNOME Shell este computador não "
                "controla os outros; instale-a (kiv gnome-extension install ou o "
                "aviso do aplicativo) e saia da sessão e entre de novo",
                FROM);
        case Access::NotLoaded:
            return fmt::format(
                "{}a extensão do Tessaloom para o GNOME Shell está instalada, mas o "
                "GNOME Shell só a carrega depois que você sair da sessão e entrar de "
                "novo",
                FROM);
        case Access::SwitchedOff:
            return fmt::format(
                "{}a extensão do Tessaloom para o GNOME Shell está desligada (no "
                "aplicativo Extensões, ou todas as extensões do usuário estão "
                "desligadas); ligue-a para controlar os outros computadores daqui",
                FROM);
        case Access::Failed:
            return fmt::format("{}o GNOME Shell não conseguiu rodar a extensão do Tessaloom: {}",
                               FROM, state.detail);
        case Access::OtherVersion:
            return fmt::format(
                "{}a extensão do Tessaloom em uso no GNOME Shell é da versão {}, não da "
                "{}; saia da sessão e entre de novo para o GNOME Shell carregar a nova",
                FROM, state.detail, version);
    }
    return {};
}

std::filesystem::path user_extension_folder() {
    std::filesystem::path data;
    if (auto xdg = identity::env_utf8("XDG_DATA_HOME"); xdg && xdg->starts_with('/'))
        data = *xdg;
    else
        data = identity::user_home().value_or(".") / ".local" / "share";
    return data / "gnome-shell" / "extensions" / std::string(EXTENSION_ID);
}

bool extension_installed() {
    std::error_code error;
    return std::filesystem::exists(user_extension_folder() / "metadata.json", error) ||
           std::filesystem::exists(std::filesystem::path("/usr/share/gnome-shell/extensions") /
                                       std::string(EXTENSION_ID) / "metadata.json",
                                   error);
}

// Adds the extension to the shell's list of enabled ones; the shell reads it at login.
Result<void> enable_at_login() {
    GSettingsSchema* schema =
        g_settings_schema_source_lookup(g_settings_schema_source_get_default(), SHELL_SCHEMA, TRUE);
    if (!schema)
        return fail("o GNOME Shell não está instalado aqui");
    g_settings_schema_unref(schema);
    GSettings* settings = g_settings_new(SHELL_SCHEMA);
    gchar** enabled = g_settings_get_strv(settings, ENABLED_KEY);
    bool listed = g_strv_contains(enabled, std::string(EXTENSION_ID).c_str());
    bool written = true;
    if (!listed) {
        GStrvBuilder* builder = g_strv_builder_new();
        g_strv_builder_addv(builder, const_cast<const char**>(enabled));
        g_strv_builder_add(builder, std::string(EXTENSION_ID).c_str());
        gchar** updated = g_strv_builder_end(builder);
        written = g_settings_set_strv(settings, ENABLED_KEY, updated);
        g_settings_sync();
        g_strfreev(updated);
        g_strv_builder_unref(builder);
    }
    g_strfreev(enabled);
    g_object_unref(settings);
    if (!written)
        return fail("não deu para ligar a extensão nos ajustes do GNOME Shell");
    return {};
}

}  // namespace kiv::gnome
