// File lists as desktop file managers put them on the clipboard: text/uri-list lines of
// file:// URIs (percent-encoded), and the same list after a "copy" line.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::clipboard {

// The local paths of a URI list: only file:// URIs of this host (empty host, "localhost" or
// `hostname`), percent-decoded; comment lines, other schemes and broken escapes are skipped.
// A leading "copy" or "cut" line (the file managers' own form) is skipped too.
std::vector<std::filesystem::path> paths_of_uri_list(std::string_view list,
                                                     std::string_view hostname);

// The same with this machine's host name.
std::vector<std::filesystem::path> local_paths_of_uri_list(std::string_view list);

// "file://" URIs of the paths, percent-encoded, one per line ended by CR LF.
std::string uri_list(const std::vector<std::filesystem::path>& paths);

}  // namespace kiv::clipboard
