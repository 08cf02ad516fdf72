#include "gnome/extension_access.hpp"

#include <gio/gio.h>

#include <vector>

#include <fmt/format.h>

#include "file.hpp"
#include "home.hpp"
#include "json/reader.hpp"

namespace kiv::gnome {
namespace {

// The shell's extension states (GetExtensionInfo "state").
constexpr double ENABLED = 1, DISABLED = 2, FAILED = 3, OUT_OF_DATE = 4, INITIALIZED = 6;
constexpr const char* SHELL_SCHEMA = "org.gnome.shell";
constexpr const char* ENABLED_KEY = "enabled-extensions";
constexpr const char* DISABLED_KEY = "disabled-extensions";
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

std::optional<std::filesystem::path> other_copy(std::string_view programs,
                                                const std::filesystem::path& executable) {
    auto parsed = json::parse(programs);
    const json::Array* listed = parsed ? parsed->get<json::Array>() : nullptr;
    if (!listed)
        return std::filesystem::path();
    std::optional<std::filesystem::path> first;
    for (const auto& entry : *listed) {
        const auto* path = entry.get<std::string>();
        if (!path)
            continue;
        if (*path == executable.string())
            return std::nullopt;
        // Each entry is <copy>/bin/<program>.
        if (!first)
            first = std::filesystem::path(*path).parent_path().parent_path();
    }
    return first.value_or(std::filesystem::path());
}

namespace {

// The folder the shell loaded the extension from, as it says; the user's own folder otherwise.
std::filesystem::path loaded_folder(GVariant* info) {
    auto path = text_of(info, "path");
    return path.empty() ? user_extension_folder() : std::filesystem::path(path);
}

// An active extension that does not list this process's executable refuses it.
AccessState serving_this_copy(AccessState state, GVariant* info) {
    if (state.access != Access::Active)
        return state;
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    auto programs = file::read(loaded_folder(info) / "programs.json");
    auto other = other_copy(programs ? *programs : "", executable);
    if (!other)
        return state;
    return {Access::OtherCopy, other->string()};
}

}  // namespace

AccessState extension_access(Bus& bus, std::string_view version) {
    auto answer = bus.call(SHELL_EXTENSIONS, "GetExtensionInfo",
                           g_variant_new("(s)", std::string(EXTENSION_ID).c_str()));
    Variant info;
    if (answer)
        info = Variant(g_variant_get_child_value(answer->get(), 0));
    return serving_this_copy(access_of_info(info.get(), extension_installed(), version),
                             info.get());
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
        case Access::OtherCopy:
            return fmt::format(
                "{}a extensão do Tessaloom para o GNOME Shell atende outra cópia do "
                "programa{}, não esta; instale-a de novo a partir desta cópia (kiv "
                "gnome-extension install ou o aviso do aplicativo)",
                FROM, state.detail.empty() ? "" : fmt::format(" ({})", state.detail));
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

namespace {

// `list` with `id` added or taken out; nothing when it already is as asked.
std::optional<std::vector<std::string>> with_listed(gchar** list, const std::string& id,
                                                    bool listed) {
    if (static_cast<bool>(g_strv_contains(list, id.c_str())) == listed)
        return std::nullopt;
    std::vector<std::string> changed;
    for (gchar** item = list; *item; ++item)
        if (*item != id)
            changed.emplace_back(*item);
    if (listed)
        changed.push_back(id);
    return changed;
}

bool list_extension(GSettings* settings, const char* key, bool listed) {
    gchar** list = g_settings_get_strv(settings, key);
    auto changed = with_listed(list, std::string(EXTENSION_ID), listed);
    g_strfreev(list);
    if (!changed)
        return true;
    std::vector<const char*> items;
    for (const auto& item : *changed)
        items.push_back(item.c_str());
    items.push_back(nullptr);
    return g_settings_set_strv(settings, key, items.data());
}

}  // namespace

Result<void> switch_on() {
    GSettingsSchema* schema =
        g_settings_schema_source_lookup(g_settings_schema_source_get_default(), SHELL_SCHEMA, TRUE);
    if (!schema)
        return fail("o GNOME Shell não está instalado aqui");
    g_settings_schema_unref(schema);
    GSettings* settings = g_settings_new(SHELL_SCHEMA);
    bool written = list_extension(settings, DISABLED_KEY, false) &&
                   list_extension(settings, ENABLED_KEY, true);
    g_settings_sync();
    g_object_unref(settings);
    if (!written)
        return fail("não deu para ligar a extensão nos ajustes do GNOME Shell");
    return {};
}

}  // namespace kiv::gnome
