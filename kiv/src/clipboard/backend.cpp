#include "clipboard/backend.hpp"

#include <cstdlib>
#include <string_view>

#include "file.hpp"
#include "sha256.hpp"
#include "text.hpp"

namespace kiv::clipboard {
namespace {

constexpr std::string_view FILES_HEADER = "FILES\n";

std::vector<std::filesystem::path> file_lines(std::string_view rest) {
    std::vector<std::filesystem::path> paths;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        if (!line.empty())
            paths.emplace_back(std::string(line));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return paths;
}

std::string files_text(const Files& files) {
    std::string out(FILES_HEADER);
    for (std::size_t i = 0; i < files.paths.size(); ++i) {
        if (i > 0)
            out += '\n';
        out += text::repair_utf8(files.paths[i].native());
    }
    return out;
}

}  // namespace

std::uint64_t FileBackend::change_count() {
    auto bytes = file::read(path_);
    auto digest = sha256_hex(bytes ? *bytes : std::string());
    return std::strtoull(digest.substr(0, 16).c_str(), nullptr, 16);
}

std::optional<Content> FileBackend::get() {
    auto bytes = file::read(path_);
    if (!bytes || bytes->empty() || !text::is_utf8(*bytes))
        return std::nullopt;
    std::string_view all = *bytes;
    if (all.starts_with(FILES_HEADER))
        return Content{Files{file_lines(all.substr(FILES_HEADER.size()))}};
    return Content{Text{std::move(*bytes)}};
}

bool FileBackend::set(const Content& content) {
    std::string bytes;
    if (const auto* text = std::get_if<Text>(&content.value))
        bytes = text->text;
    else if (const auto* files = std::get_if<Files>(&content.value))
        bytes = files_text(*files);
    else
        return false;
    auto temporary = path_;
    temporary += ".novo";
    return file::write_replacing(path_, temporary, bytes, file::Access::shared).has_value();
}

Result<std::unique_ptr<Backend>> open() {
    const char* path = std::getenv("KIV_CLIPBOARD_FILE");
    if (path && text::is_utf8(path))
        return std::make_unique<FileBackend>(path);
    return open_system();
}

}  // namespace kiv::clipboard
