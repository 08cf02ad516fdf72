#include "clipboard/uri_list.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <array>
#include <optional>

#include "hex.hpp"

namespace kiv::clipboard {
namespace {

constexpr std::string_view SCHEME = "file://";

std::optional<std::string> percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        int high = hex::digit_value(text[i + 1]), low = hex::digit_value(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::optional<std::filesystem::path> local_path(std::string_view uri, std::string_view hostname) {
    if (!uri.starts_with(SCHEME))
        return std::nullopt;
    uri.remove_prefix(SCHEME.size());
    auto slash = uri.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    auto host = uri.substr(0, slash);
    if (!host.empty() && host != "localhost" && host != hostname)
        return std::nullopt;
    auto path = percent_decoded(uri.substr(slash));
    if (!path || path->find('\0') != std::string::npos)
        return std::nullopt;
    return std::filesystem::path(*path);
}

bool unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

}  // namespace

std::vector<std::filesystem::path> paths_of_uri_list(std::string_view list,
                                                     std::string_view hostname) {
    std::vector<std::filesystem::path> paths;
    bool first = true;
    while (!list.empty()) {
        auto end = list.find('\n');
        auto line = list.substr(0, end);
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        bool verb = first && (line == "copy" || line == "cut");
        first = false;
        if (verb || line.empty() || line.starts_with('#'))
            continue;
        if (auto path = local_path(line, hostname))
            paths.push_back(std::move(*path));
    }
    return paths;
}

std::vector<std::filesystem::path> local_paths_of_uri_list(std::string_view list) {
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0)
        name[0] = '\0';
    return paths_of_uri_list(list, name.data());
}

std::string uri_list(const std::vector<std::filesystem::path>& paths) {
    std::string out;
    for (const auto& path : paths) {
        out += SCHEME;
        for (unsigned char c : path.native())
            out += unreserved(c) ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
        out += "\r\n";
    }
    return out;
}

}  // namespace kiv::clipboard
