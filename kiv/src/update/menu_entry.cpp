#include "update/menu_entry.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "file.hpp"
#include "say.hpp"
#include "update/bundle.hpp"

namespace kiv::update {
namespace {

// Icons larger than this are not ours.
constexpr std::size_t ICON_LIMIT = 4 * 1024 * 1024;

// Relative program paths of the bundle's menu entry become absolute in the new place; the icon
// is a name, looked up in the icon theme.
std::string relocated_entry(const std::string& entry, const std::filesystem::path& target) {
    std::string out;
    std::size_t start = 0;
    while (start < entry.size()) {
        auto end = entry.find('\n', start);
        std::string line = entry.substr(start, end == std::string::npos ? end : end - start);
        for (std::string_view key : {"Exec=", "TryExec="}) {
            if (line.starts_with(key) && line.size() > key.size() && line[key.size()] != '/') {
                auto rest = line.substr(key.size());
                auto path = (target / rest.substr(0, rest.find(' '))).string();
                auto arguments =
                    rest.find(' ') == std::string::npos ? "" : rest.substr(rest.find(' '));
                bool quote = key == "Exec=" && path.find(' ') != std::string::npos;
                line = std::string(key) + (quote ? "\"" + path + "\"" : path) + arguments;
            }
        }
        out += line;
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
