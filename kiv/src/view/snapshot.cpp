#include "view/snapshot.hpp"

#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "file.hpp"

namespace kiv::view {
namespace {

Result<void> write_png(const std::filesystem::path& path, const png::Picture& picture) {
    auto encoded = png::encode(picture.width, picture.height, picture.rgba);
    if (!encoded)
        return fail(encoded.error());
    auto temporary = path;
    temporary += ".novo";
    return file::write_replacing(
        path, temporary,
        std::string_view(reinterpret_cast<const char*>(encoded->data()), encoded->size()),
        file::Access::shared);
}

}  // namespace

bool write_snapshot(const std::filesystem::path& path, const Result<png::Picture>& picture) {
    if (picture && write_png(path, *picture))
        return true;
    const auto line = fmt::format("não consegui gravar a imagem da janela em {}\n", path.string());
    std::fputs(line.c_str(), stderr);
    return false;
}

}  // namespace kiv::view
