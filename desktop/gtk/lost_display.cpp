#include "gtk/lost_display.hpp"

#include "say.hpp"

#include <X11/Xlib.h>

namespace tessaloom::gtk {
namespace {

XIOErrorHandler gdk_on_lost_display = nullptr;

int on_lost_display(Display* display) {
    kiv::sayf("interface: a conexão com a tela X11 {} caiu; o Tessaloom termina",
              DisplayString(display));
    kiv::say_flush();
    return gdk_on_lost_display ? gdk_on_lost_display(display) : 0;
}

}  // namespace

void log_lost_display() {
    gdk_on_lost_display = XSetIOErrorHandler(on_lost_display);
}

}  // namespace tessaloom::gtk
