#include "clipboard/content.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <system_error>

#include "file.hpp"
#include "sha256.hpp"

namespace kiv::clipboard {
namespace {

// The name, and for a regular file (links followed) its size: "{name}:{size}".
std::string file_entry(const std::filesystem::path& path) {
    auto name = file::final_name(path).value_or("");
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) {
        auto size = std::filesystem::file_size(path, error);
        if (!error)
            return fmt::format("{}:{}", name, size);
    }
    return name;
}

std::size_t scalar_count(std::string_view utf8) {
    return static_cast<std::size_t>(std::ranges::count_if(
        utf8, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::string Content::digest() const {
    Sha256 hash;
    if (const auto* text = std::get_if<Text>(&value)) {
        hash.update("texto");
        hash.update(text->text);
    } else if (const auto* image = std::get_if<Image>(&value)) {
        hash.update(fmt::format("imagem {}x{}", image->width, image->height));
        hash.update(image->rgba);
    } else {
        std::vector<std::string> entries;
        for (const auto& path : std::get<Files>(value).paths)
            entries.push_back(file_entry(path));
        std::ranges::sort(entries);
        hash.update("arquivos");
        hash.update(fmt::format("{}", fmt::join(entries, "\n")));
    }
    return hash.hex();
}

std::string Content::describe() const {
    if (const auto* text = std::get_if<Text>(&value))
        return fmt::format("{} caracteres", scalar_count(text->text));
    if (const auto* image = std::get_if<Image>(&value))
        return fmt::format("imagem de {}x{}", image->width, image->height);
    const auto& paths = std::get<Files>(value).paths;
    if (paths.size() == 1)
        return file::final_name(paths.front()).value_or("1 item");
    return fmt::format("{} itens", paths.size());
}

}  // namespace kiv::clipboard
