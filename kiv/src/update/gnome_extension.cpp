#include "update/gnome_extension.hpp"

#include <thread>

#include <fmt/format.h>

#include "file.hpp"
#include "gnome/extension_access.hpp"
#include "json/escape.hpp"
#include "say.hpp"
#include "update/bundle.hpp"

namespace kiv::update {
namespace {

// How long the running shell may take to turn on an extension it loaded before, once the
// settings say so.
constexpr std::chrono::seconds SWITCH_ON_LIMIT{5};
constexpr std::chrono::milliseconds SWITCH_ON_POLL{100};

// The bundle's copy of the extension, stamped with its version at build time.
std::filesystem::path bundled_extension(const std::filesystem::path& bundle) {
    return bundle / "share" / "gnome-extension" / std::string(gnome::EXTENSION_ID);
}

// programs.json: the executables of the bundle the extension serves, as the kernel names them.
std::string programs_json(const std::filesystem::path& bundle) {
    std::string json = "[";
    for (const char* program : {"kiv", "tessaloom"}) {
        std::error_code error;
        auto path = std::filesystem::canonical(bundle / "bin" / program, error);
        if (error)
            continue;
        if (json.size() > 1)
            json += ", ";
        json::append_string(json, path.string());
    }
    return json + "]\n";
}

Result<void> copy_extension(const std::filesystem::path& from, const std::filesystem::path& to) {
    auto parent = to.parent_path();
    if (auto made = file::create_folder(parent); !made)
        return made;
    auto fresh = parent / fmt::format(".{}.novo", gnome::EXTENSION_ID);
    remove_tree(fresh);
    if (auto copied = copy_tree(from, fresh); !copied)
        return copied;
    remove_tree(to);
    std::error_code error;
    std::filesystem::rename(fresh, to, error);
    if (error)
        return fail(fmt::format("{}: {}", to.string(), error.message()));
    return {};
}

Result<void> write_programs(const std::filesystem::path& extension,
                            const std::filesystem::path& bundle) {
    auto programs = extension / "programs.json";
    if (auto written = file::write_replacing(programs, extension / ".programs.json.novo",
                                             programs_json(bundle), file::Access::shared);
        !written)
        return fail(programs.string(), written.error());
    return {};
}

// Whether the running shell has this version of the extension loaded, on or off: then it follows
// the settings; the code of another version stays in the shell until the next login.
bool loaded_by_shell(gnome::Access access) {
    return access != gnome::Access::NoShell && access != gnome::Access::NotInstalled &&
           access != gnome::Access::NotLoaded && access != gnome::Access::OtherVersion;
}

// Waits for the shell to turn the extension of `version` on.
bool becomes_active(const std::string& version) {
    auto& bus = gnome::Bus::process();
    const auto deadline = std::chrono::steady_clock::now() + SWITCH_ON_LIMIT;
    while (gnome::extension_access(bus, version).access != gnome::Access::Active) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(SWITCH_ON_POLL);
    }
    return true;
}

}  // namespace

Result<Installed> install_extension() {
    auto bundle = update::bundle_path();
    if (!bundle)
        return std::unexpected(bundle.error());
    auto info = read_bundle_info(*bundle);
    const std::string version = info ? info->versao : "";
    const bool loaded =
        loaded_by_shell(gnome::extension_access(gnome::Bus::process(), version).access);
    auto target = gnome::user_extension_folder();
    if (auto copied = copy_extension(bundled_extension(*bundle), target); !copied)
        return fail("não deu para instalar a extensão do GNOME Shell", copied.error());
    if (auto written = write_programs(target, *bundle); !written)
        return std::unexpected(written.error());
    if (auto on = gnome::switch_on(); !on)
        return std::unexpected(on.error());
    return loaded && becomes_active(version) ? Installed::ActiveNow : Installed::AtNextLogin;
}

std::string installed_line(Installed installed) {
    if (installed == Installed::ActiveNow)
        return "extensão do GNOME Shell instalada e ativa agora: este computador controla os "
               "outros pelas bordas";
    return "extensão do GNOME Shell instalada; saia da sessão e entre de novo para que o GNOME "
           "Shell a carregue";
}

void relist_programs(const std::filesystem::path& bundle) {
    auto extension = gnome::user_extension_folder();
    if (!exists_here(extension / "metadata.json"))
        return;
    if (auto written = write_programs(extension, bundle); !written)
        sayf("a extensão do GNOME Shell ainda atende o lugar antigo: {}", written.error().chain());
}

}  // namespace kiv::update
