#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <set>
#include <string_view>

#include "clipsync/clipsync.hpp"
#include "file.hpp"
#include "png/png.hpp"
#include "text.hpp"

namespace kiv::clipsync {
namespace {

using FolderId = std::pair<dev_t, ino_t>;

Result<struct stat> look_up(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return fail(fmt::format("lendo {}", path.string()), Error(errno_text(errno)));
    return info;
}

std::unexpected<Error> too_many() {
    return fail(fmt::format("mais de {} arquivos copiados; use `kiv send` para conjuntos grandes",
                            max_set_items));
}

Result<void> walk_under(const std::filesystem::path& path, const std::string& name, Files& files,
                        std::set<FolderId>& way_down);

Result<void> walk_folder(const std::filesystem::path& path, const std::string& name, Files& files,
                         std::set<FolderId>& way_down) {
    std::error_code error;
    std::filesystem::directory_iterator listing(path, error);
    if (error)
        return fail(fmt::format("lendo {}", path.string()), Error(error.message()));
    std::vector<std::string> entries;
    for (auto it = listing; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        entries.push_back(it->path().filename().native());
    }
    std::ranges::sort(entries);
    for (const auto& entry : entries) {
        auto done =
            walk_under(path / entry, name + "/" + text::repair_utf8(entry), files, way_down);
        if (!done)
            return done;
    }
    if (files.items.size() > max_set_items)
        return too_many();
    return {};
}

Result<void> walk_under(const std::filesystem::path& path, const std::string& name, Files& files,
                        std::set<FolderId>& way_down) {
    auto info = look_up(path);
    if (!info)
        return std::unexpected(info.error());
    if (S_ISREG(info->st_mode)) {
        if (files.items.size() >= max_set_items)
            return too_many();
        files.items.emplace_back(path, ClipItem{name, static_cast<std::uint64_t>(info->st_size)});
        return {};
    }
    if (!S_ISDIR(info->st_mode))
        return {};
    // A link back to a folder on the way down would make the walk endless.
    FolderId id{info->st_dev, info->st_ino};
    if (!way_down.insert(id).second)
        return {};
    auto done = walk_folder(path, name, files, way_down);
    way_down.erase(id);
    return done;
}

}  // namespace

Result<void> walk(const std::filesystem::path& path, const std::string& name, Files& files) {
    std::set<FolderId> way_down;
    return walk_under(path, name, files, way_down);
}

Result<Files> plan(const std::vector<std::filesystem::path>& paths, std::uint64_t cap) {
    Files files;
    for (const auto& path : paths) {
        auto name = file::final_name(path);
        if (!name)
            return fail("caminho sem nome");
        if (auto done = walk(path, *name, files); !done)
            return std::unexpected(done.error());
    }
    std::uint64_t sum = 0;
    for (const auto& [path, item] : files.items) {
        if (__builtin_add_overflow(sum, item.size, &sum))
            sum = std::numeric_limits<std::uint64_t>::max();
    }
    if (sum > cap)
        return fail(
            fmt::format("os arquivos copiados somam {} MB, acima do limite de {} MB para a "
                        "área de transferência; use `kiv send`",
                        sum / MIB, cap / MIB));
    if (files.items.empty())
        return fail("nenhum arquivo para enviar");
    return files;
}

Result<Prepared> prepare(const clipboard::Content& content) {
    if (std::holds_alternative<clipboard::Text>(content.value))
        return fail("texto vai pela sessão, não por aqui");
    if (const auto* image = std::get_if<clipboard::Image>(&content.value)) {
        std::uint64_t expected = 0;
        if (__builtin_mul_overflow(image->width, image->height, &expected) ||
            __builtin_mul_overflow(expected, 4, &expected) || expected != image->rgba.size())
            return fail("imagem com tamanho inconsistente");
        auto encoded = png::encode(image->width, image->height, image->rgba);
        if (!encoded)
            return std::unexpected(encoded.error());
        return Png{std::move(*encoded)};
    }
    auto files = plan(std::get<clipboard::Files>(content.value).paths, max_bytes());
    if (!files)
        return std::unexpected(files.error());
    return std::move(*files);
}

}  // namespace kiv::clipsync
