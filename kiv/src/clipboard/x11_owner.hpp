// The process's X11 CLIPBOARD owner: one thread with its own connection and window that holds
// what this machine put on the clipboard and serves it to every requestor (TARGETS, TIMESTAMP
// and the content's forms, large values incrementally, several requestors at once). Losing the
// selection drops the content, and so does losing the server: the next content reopens the
// connection (asking the server at most once per x11::Connection::RETRY).
#pragma once

#include <X11/Xlib.h>

#include <map>
#include <string>

namespace kiv::clipboard::x11sel {

// Target name → bytes served for it (format 8).
using Forms = std::map<std::string, std::string>;

// Hands the forms to the owner thread (started on first use) and returns once it serves them and
// has asked for CLIPBOARD; gives the owner's window, or None when no X display answers.
Window own(Forms forms);

}  // namespace kiv::clipboard::x11sel
