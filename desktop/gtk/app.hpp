// The start-up of `tessaloom` on a GTK desktop: the process's role, the daemon, the single
// instance, the components and the event loop.
#pragma once

namespace tessaloom::gtk {

int main(int argc, char** argv);

}  // namespace tessaloom::gtk
