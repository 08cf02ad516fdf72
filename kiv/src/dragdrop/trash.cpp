#include <fmt/format.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <cerrno>

#include "dragdrop/dragdrop.hpp"

namespace kiv::dragdrop {
namespace {

bool missing(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

// Nothing when the system moved the path to the Trash, else its reason.
std::optional<std::string> refusal(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    bool moved = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (moved)
        return std::nullopt;
    std::string why = error ? error->message : "erro desconhecido";
    g_clear_error(&error);
    return why;
}

}  // namespace

Result<void> trash(const std::vector<std::filesystem::path>& paths) {
    for (const auto& path : paths) {
        if (missing(path))
            continue;
        if (auto why = refusal(path))
            return fail(fmt::format("{} não foi para a Lixeira", path.string()),
                        Error("o sistema recusou", Error(*why)));
    }
    return {};
}

}  // namespace kiv::dragdrop
