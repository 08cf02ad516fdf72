#include "shell/helpers.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "gnome/extension_access.hpp"
#include "input/platform.hpp"
#include "say.hpp"
#include "update/gnome_extension.hpp"

namespace tessaloom {
namespace {

constexpr std::size_t MAX_ADDRESSES = 4;

std::optional<std::uint32_t> primary_address() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(9);
    target.sin_addr.s_addr = htonl(0xC0000201);  // 192.0.2.1, a documentation address
    std::optional<std::uint32_t> found;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // Connecting a UDP socket sends nothing; it only picks the route and the local address.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
        local.sin_family == AF_INET)
        found = ntohl(local.sin_addr.s_addr);
    ::close(fd);
    return found;
}

std::vector<std::uint32_t> interface_addresses() {
    std::vector<std::uint32_t> found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return found;
    for (auto* entry = list; entry; entry = entry->ifa_next)
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET)
            found.push_back(
                ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr));
    ::freeifaddrs(list);
    return found;
}

}  // namespace

bool url_allowed(std::string_view url) {
    return url.starts_with("https://") || url.starts_with("http://") || url.starts_with("mailto:");
}

PathKind path_kind(const std::filesystem::path& path) {
    std::error_code error;
    auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status))
        return PathKind::Missing;
    if (std::filesystem::is_regular_file(status))
        return PathKind::Regular;
    if (std::filesystem::is_directory(status))
        return PathKind::Directory;
    return PathKind::Other;
}

RevealPlan reveal_plan(const std::filesystem::path& absolute, PathKind kind) {
    if (kind == PathKind::Directory)
        return {std::nullopt, file_uri(absolute)};
    auto parent = absolute.has_relative_path() ? absolute.parent_path() : absolute;
    if (kind == PathKind::Regular)
        return {file_uri(absolute), file_uri(parent)};
    return {std::nullopt, file_uri(parent)};
}

std::string percent_encode(std::string_view bytes, std::string_view kept) {
    std::string out;
    for (unsigned char c : bytes) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '_' || c == '.' || c == '~' ||
                     kept.find(char(c)) != std::string_view::npos;
        out += plain ? std::string(1, char(c)) : fmt::format("%{:02X}", c);
    }
    return out;
}

std::string file_uri(const std::filesystem::path& absolute) {
    return "file://" + percent_encode(absolute.string(), "/");
}

std::string_view first_scalars(std::string_view text, std::size_t limit) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool starts_scalar = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (starts_scalar && count++ == limit)
            return text.substr(0, i);
    }
    return text;
}

std::vector<std::string> launcher_argv(const std::string& uri) {
    return {"xdg-open", uri};
}

bool private_ipv4(std::uint32_t address) {
    unsigned first = address >> 24, second = (address >> 16) & 0xFF;
    return first == 10 || (first == 100 && second >= 64 && second <= 127) ||
           (first == 169 && second == 254) || (first == 172 && second >= 16 && second <= 31) ||
           (first == 192 && second == 168);
}

std::vector<std::uint32_t> pick_addresses(std::optional<std::uint32_t> primary,
                                          const std::vector<std::uint32_t>& interfaces) {
    std::vector<std::uint32_t> picked;
    if (primary && *primary != 0 && private_ipv4(*primary))
        picked.push_back(*primary);
    for (auto address : interfaces) {
        if (picked.size() == MAX_ADDRESSES)
            break;
        if (private_ipv4(address) &&
            std::find(picked.begin(), picked.end(), address) == picked.end())
            picked.push_back(address);
    }
    return picked;
}

std::vector<std::uint32_t> local_ipv4_addresses() {
    return pick_addresses(primary_address(), interface_addresses());
}

std::string ipv4_text(std::uint32_t address) {
    return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                       address & 0xFF);
}

bool accessibility_is_gnome_extension() {
    return kiv::gnome::in_gnome_shell_session(kiv::gnome::Bus::process());
}

bool accessibility_trusted() {
    return !kiv::input::platform().capture_refusal();
}

kiv::Result<std::optional<kiv::update::Installed>> ensure_accessibility() {
    if (!accessibility_is_gnome_extension())
        return std::nullopt;
    auto installed = kiv::update::install_extension();
    if (!installed)
        return std::unexpected(installed.error());
    kiv::say(kiv::update::installed_line(*installed));
    return *installed;
}

}  // namespace tessaloom
