#include "update/gnome_extension.hpp"

#include <fmt/format.h>

#include "file.hpp"
#include "gnome/extension_access.hpp"
#include "json/escape.hpp"
#include "update/bundle.hpp"

namespace kiv::update {
namespace {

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

}  // namespace

Result<std::string> install_extension() {
    auto bundle = update::bundle_path();
    if (!bundle)
        return std::unexpected(bundle.error());
    auto target = gnome::user_extension_folder();
    if (auto copied = copy_extension(bundled_extension(*bundle), target); !copied)
        return fail("não deu para instalar a extensão do GNOME Shell", copied.error());
    auto programs = target / "programs.json";
    if (auto written = file::write_replacing(programs, target / ".programs.json.novo",
                                             programs_json(*bundle), file::Access::shared);
        !written)
        return fail(programs.string(), written.error());
    if (auto enabled = gnome::enable_at_login(); !enabled)
        return std::unexpected(enabled.error());
    return std::string(
        "extensão do GNOME Shell instalada; saia da sessão e entre de novo para que o GNOME Shell "
        "a carregue");
}

}  // namespace kiv::update
