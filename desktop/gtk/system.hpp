// The desktop's file manager and URI launcher: a regular file is shown selected through the
// file manager's org.freedesktop.FileManager1.ShowItems, else its folder is opened; folders and
// web or mail links go to the URI launcher (xdg-open) as one URI argument. Nothing waits and
// nothing fails towards the caller.
#pragma once

#include <filesystem>
#include <string>

namespace tessaloom::gtk {

// Shows `path` (made absolute) in the file manager; never opens or runs a file.
void reveal_path(const std::filesystem::path& path);
// Opens an "https://", "http://" or "mailto:" link; any other text is ignored.
void open_url(const std::string& url);

}  // namespace tessaloom::gtk
