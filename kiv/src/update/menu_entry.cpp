#include "update/menu_entry.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "desktop_entry.hpp"
#include "file.hpp"
#include "say.hpp"
#include "update/bundle.hpp"

namespace kiv::update {
namespace {

// Icons larger than this are not ours.
constexpr std::size_t ICON_LIMIT = 4 * 1024 * 1024;

// The bundle's relative program paths made absolute in its place: Exec's program, quoted as an
// Exec line needs so that any path survives, and TryExec. The icon is a name, looked up in the
// icon theme.
std::string relocated_line(const std::string& line, const std::filesystem::path& bundle) {
    constexpr std::string_view EXEC = "Exec=", TRY_EXEC = "TryExec=";
    if (line.starts_with(EXEC)) {
        auto argv = desktop_entry::parse_exec(std::string_view(line).substr(EXEC.size()));
        if (argv && !argv->empty() && !argv->front().starts_with('/')) {
            argv->front() = (bundle / argv->front()).string();
            return std::string(EXEC) + desktop_entry::exec_value(*argv);
        }
    } else if (line.starts_with(TRY_EXEC) && line.size() > TRY_EXEC.size() &&
               line[TRY_EXEC.size()] != '/') {
        return std::string(TRY_EXEC) +
               desktop_entry::escaped_value((bundle / line.substr(TRY_EXEC.size())).string());
    }
    return line;
}

std::string relocated_entry(const std::string& entry, const std::filesystem::path& bundle) {
    std::string out;
    std::size_t start = 0;
    while (start < entry.size()) {
        auto end = entry.find('\n', start);
        out += relocated_line(entry.substr(start, end == std::string::npos ? end : end - start),
                              bundle);
        out += '\n';
        start = end == std::string::npos ? entry.size() : end + 1;
    }
    return out;
}

bool put(const std::filesystem::path& file, std::string_view text) {
    return file::create_folder(file.parent_path()) &&
           file::write_replacing(file, std::filesystem::path(file).concat(".novo"), text,
                                 file::Access::shared);
}

// The bundle's application icons, as paths relative to its icon theme folder
// (hicolor/<size>/apps/tessaloom.<svg|png>).
std::vector<std::filesystem::path> bundle_icons(const std::filesystem::path& icons) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (const auto& size : std::filesystem::directory_iterator(icons / "hicolor", error)) {
        for (const char* kind : {".svg", ".png"}) {
            auto icon = size.path() / "apps" / (std::string(BUNDLE_NAME) + kind);
            if (std::filesystem::is_regular_file(icon, error))
                found.push_back(icon.lexically_relative(icons));
        }
    }
    return found;
}

void install_icons(const std::filesystem::path& bundle, const std::filesystem::path& data) {
    const auto icons = bundle / "share" / "icons";
    for (const auto& icon : bundle_icons(icons)) {
        auto bytes = file::read(icons / icon, ICON_LIMIT);
        if (!bytes || !put(data / "icons" / icon, *bytes))
            sayf("não deu para instalar o ícone {}", (data / "icons" / icon).string());
    }
}

}  // namespace

void install_menu_entry(const std::filesystem::path& bundle, const std::filesystem::path& data) {
    const auto entry_name = fmt::format("{}.desktop", BUNDLE_NAME);
    auto entry = file::read(bundle / "share" / "applications" / entry_name);
    if (!entry)
        return;
    // The icons first: the menu shows the entry as soon as it appears.
    install_icons(bundle, data);
    const auto installed = data / "applications" / entry_name;
    if (!put(installed, relocated_entry(*entry, bundle)))
        sayf("não deu para instalar o atalho do menu em {}", installed.parent_path().string());
}

}  // namespace kiv::update
