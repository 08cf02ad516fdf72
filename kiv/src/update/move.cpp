#include "update/move.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>

#include <fmt/format.h>

#include "file.hpp"
#include "home.hpp"
#include "say.hpp"
#include "update/bundle.hpp"
#include "update/gnome_extension.hpp"
#include "update/install.hpp"
#include "update/menu_entry.hpp"
#include "update/status.hpp"

namespace kiv::update {
namespace {

// Programs a bundle may hold, each linked from ~/.local/bin when present.
constexpr std::string_view PROGRAMS[] = {"kiv", "tessaloom"};

std::optional<std::filesystem::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return std::filesystem::path(home);
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return std::filesystem::path(entry->pw_dir);
    return std::nullopt;
}

std::filesystem::path data_home(const std::filesystem::path& home) {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/')
        return data;
    return home / ".local" / "share";
}

std::filesystem::path moved_marker() {
    return identity::home() / "atualizacao-movido";
}

bool same_place(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    if (std::filesystem::equivalent(a, b, error))
        return true;
    return a.lexically_normal() == b.lexically_normal();
}

// Something at the target is replaced only when it is this program, read as such.
Result<void> check_target(const std::filesystem::path& target,
                          const std::filesystem::path& bundle) {
    if (!exists_here(target))
        return {};
    auto theirs = read_bundle_info(target);
    auto ours = read_bundle_info(bundle);
    if (theirs && ours && theirs->identificador == ours->identificador)
        return {};
    return fail(fmt::format("já existe outro app em {}", target.string()));
}

// The trash's record of where the copy came from, as the freedesktop Trash asks.
std::string trash_info(const std::filesystem::path& original) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    std::string encoded;
    for (unsigned char c : original.string()) {
        if (std::isalnum(c) ||
            std::string_view("/-_.~").find(static_cast<char>(c)) != std::string_view::npos)
            encoded += static_cast<char>(c);
        else
            encoded += fmt::format("%{:02X}", c);
    }
    return fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", encoded, stamp);
}

// Best effort: the old copy stays where it is when anything goes wrong.
void trash_old_copy(const std::filesystem::path& copy, const std::filesystem::path& data) {
    const auto place = trash_path(data);
    const auto info = data / "Trash" / "info" / "tessaloom.trashinfo";
    if (exists_here(place) || exists_here(info))
        return;
    if (!file::create_folder(place.parent_path()) || !file::create_folder(info.parent_path()))
        return;
    if (!file::write_replacing(info, std::filesystem::path(info).concat(".novo"), trash_info(copy),
                               file::Access::shared))
        return;
    if (::rename(copy.c_str(), place.c_str()) != 0)
        ::unlink(info.c_str());
}

// A link that points into a Tessaloom bundle's bin folder (the bundle may be gone already).
bool is_bundle_link(const std::filesystem::path& link) {
    std::error_code error;
    if (!std::filesystem::is_symlink(link, error))
        return false;
    auto target = std::filesystem::read_symlink(link, error);
    if (error)
        return false;
    auto bin = target.parent_path();
    return bin.filename() == "bin" && (bin.parent_path().filename() == BUNDLE_NAME ||
                                       exists_here(bin.parent_path() / "bundle.json"));
}

void link_programs(const std::filesystem::path& target, const std::filesystem::path& home) {
    const auto bin = home / ".local" / "bin";
    for (auto name : PROGRAMS) {
        const auto program = target / "bin" / name;
        const auto link = bin / name;
        if (!exists_here(program) || (exists_here(link) && !is_bundle_link(link)))
            continue;
        if (!file::create_folder(bin))
            return;
        const auto fresh = std::filesystem::path(link).concat(".novo");
        ::unlink(fresh.c_str());
        if (::symlink(program.c_str(), fresh.c_str()) != 0 ||
            ::rename(fresh.c_str(), link.c_str()) != 0) {
            ::unlink(fresh.c_str());
            sayf("não deu para criar o link {}", link.string());
        }
    }
}

Result<void> put_in_place(const std::filesystem::path& bundle,
                          const std::filesystem::path& target) {
    const auto folder = target.parent_path();
    const auto copy = folder / fmt::format(".tessaloom-novo-{}", ::getpid());
    remove_tree(copy);
    if (auto copied = copy_tree(bundle, copy); !copied)
        return fail(fmt::format("não deu para copiar para {}: {}", folder.string(),
                                copied.error().chain()));
    if (exists_here(target))
        return swap_bundle(target, copy);
    if (::rename(copy.c_str(), target.c_str()) != 0)
        return fail(errno_text(errno));
    return {};
}

}  // namespace

std::filesystem::path trash_path(const std::filesystem::path& data) {
    return data / "Trash" / "files" / BUNDLE_NAME;
}

Result<std::filesystem::path> move_to_applications() {
    auto operation = take_operation_lock();
    auto bundle = bundle_path();
    if (!bundle)
        return bundle;
    auto home = home_folder();
    if (!home)
        return fail("sem pasta pessoal");
    const auto folder = *home / ".local" / "opt";
    if (auto made = file::create_folder(folder); !made)
        return std::unexpected(made.error());
    const auto target = folder / BUNDLE_NAME;
    if (same_place(*bundle, target))
        return fail("o Tessaloom já está em ~/.local/opt");
    if (auto checked = check_target(target, *bundle); !checked)
        return std::unexpected(checked.error());
    if (auto placed = put_in_place(*bundle, target); !placed)
        return std::unexpected(placed.error());
    relist_programs(target);
    const auto data = data_home(*home);
    if (exists_here(*bundle) && !same_place(*bundle, target))
        trash_old_copy(*bundle, data);
    link_programs(target, *home);
    install_menu_entry(target, data);
    (void)file::create_folder(identity::home());
    (void)file::write_replacing(moved_marker(),
                                std::filesystem::path(moved_marker()).concat(".novo"), "",
                                file::Access::shared);
    sayf("Tessaloom movido para {}", target.string());
    return target;
}

bool just_moved() {
    const bool existed = exists_here(moved_marker());
    ::unlink(moved_marker().c_str());
    return existed;
}

}  // namespace kiv::update
