#include "home.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "text.hpp"

namespace kiv::identity {

std::optional<std::string> env_utf8(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !text::is_utf8(value))
        return std::nullopt;
    return std::string(value);
}

std::optional<std::filesystem::path> user_home() {
    if (auto value = env_utf8("HOME"); value && !value->empty())
        return *value;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
}

std::filesystem::path home() {
    if (auto value = env_utf8("KIV_HOME"))
        return std::filesystem::path(*value);
    if (auto packaged = package::home())
        return *packaged;
    // XDG: an empty or relative XDG_CONFIG_HOME is to be ignored.
    if (auto xdg = env_utf8("XDG_CONFIG_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') {
        return std::filesystem::path(*xdg) / "kiv";
    }
    if (auto dir = user_home())
        return *dir / ".config" / "kiv";
    return std::filesystem::path(".") / "kiv";
}

}  // namespace kiv::identity

namespace kiv::package {
std::optional<std::filesystem::path> home() {
    return std::nullopt;
}
}  // namespace kiv::package
