// Small system helpers of the shell: opening a web or mail link, showing a path in the file
// manager, this machine's private IPv4 addresses for the pairing link, and the accessibility
// grant (none is needed for X11 input). What they decide is pure and tested here; the launching
// itself is the platform's (system.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "update/gnome_extension.hpp"

namespace tessaloom {

// Only "https://", "http://" and "mailto:" links are opened (exact, lower case).
bool url_allowed(std::string_view url);

// What revealing a path does: show the file selected in its folder (a regular file, the
// folder opened instead when the file manager cannot), or open a folder. Nothing but a folder is
// ever handed to the launcher, so a revealed file is never opened or run.
struct RevealPlan {
    std::optional<std::string> select_uri;  // a regular file's URI, for ShowItems
    std::string folder_uri;                 // the folder to open
    bool operator==(const RevealPlan&) const = default;
};
enum class PathKind { Missing, Regular, Directory, Other };
RevealPlan reveal_plan(const std::filesystem::path& absolute, PathKind kind);
PathKind path_kind(const std::filesystem::path& path);  // follows symbolic links

// Every byte outside "A"–"Z", "a"–"z", "0"–"9", "-", ".", "_", "~" and `kept` as "%" and two
// upper-case hexadecimal digits.
std::string percent_encode(std::string_view bytes, std::string_view kept = "");
// "file://" and the path with every byte outside the unreserved set and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& absolute);

// The first `limit` Unicode scalar values of valid UTF-8 text.
std::string_view first_scalars(std::string_view text, std::size_t limit);

// The argument vector of the desktop's launcher for a URI. A URI (never a bare path) cannot be
// read as one of its options.
std::vector<std::string> launcher_argv(const std::string& uri);

// IPv4 addresses as host-order integers (10.0.0.1 = 0x0A000001).
bool private_ipv4(std::uint32_t address);
// The primary address first when private, then each private interface address not listed yet,
// at most four.
std::vector<std::uint32_t> pick_addresses(std::optional<std::uint32_t> primary,
                                          const std::vector<std::uint32_t>& interfaces);
// The same over this machine's sockets and interfaces.
std::vector<std::uint32_t> local_ipv4_addresses();
std::string ipv4_text(std::uint32_t address);

// What stands for the input permission: nothing on X11 (always trusted); on GNOME on Wayland the
// program's shell extension, active or not, installed for this user when asked.
bool accessibility_is_gnome_extension();
bool accessibility_trusted();
// Installs the extension on GNOME (what came of it); nothing elsewhere.
kiv::Result<std::optional<kiv::update::Installed>> ensure_accessibility();

}  // namespace tessaloom
