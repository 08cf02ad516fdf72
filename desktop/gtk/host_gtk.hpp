// The Host on a GTK 3 desktop under X11: GtkWindows holding the pages, each with its label as
// its X window role (WM_WINDOW_ROLE) so tools find windows by label; the tray icon as a
// status-notifier item of our own (status_item.hpp); libnotify notifications;
// GtkFileChooserNative and GtkMessageDialog; the XDG autostart entry.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "gtk/pages.hpp"
#include "shell/host.hpp"

namespace tessaloom::gtk {

// Made on the event loop's thread after GTK is initialised; `pages` outlives it. `quit_loop`
// ends the event loop (the process then exits with the code given to `exit`).
std::unique_ptr<Host> make_host(Pages& pages, std::function<void(int code)> quit_loop);

}  // namespace tessaloom::gtk
