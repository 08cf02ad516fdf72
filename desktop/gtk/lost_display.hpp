// A lost X connection (a logout closes it) in the log: GDK's own handler ends the process after
// saying why on standard error only, and a program started from the menu has no terminal.
#pragma once

namespace tessaloom::gtk {

// Puts the logging handler in front of GDK's; called once GTK is initialised, before the core
// opens X connections of its own (whose handler passes on the connections that are not its own).
void log_lost_display();

}  // namespace tessaloom::gtk
