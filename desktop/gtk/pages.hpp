// What the GTK host needs of the web layer: the page widget of a new window and the delivery of
// a page event into it. The web layer (our scheme, the bridge, the web view's configuration)
// implements it; `placeholder_pages` stands in while there is none.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string_view>

#include "error.hpp"
#include "shell/host.hpp"

namespace tessaloom::gtk {

class Pages {
  public:
    virtual ~Pages() = default;
    // The widget that shows `spec.address` for the window `spec.label`, not yet shown; the
    // host puts it into the window. Fails with the platform's text.
    virtual kiv::Result<GtkWidget*> create(const WindowSpec& spec) = 0;
    // Delivers the event `name` with `payload` (JSON text) to the page shown by `view`.
    virtual void emit(GtkWidget* view, std::string_view name, std::string_view payload) = 0;
};

// A label naming the window in place of its page.
std::unique_ptr<Pages> placeholder_pages();

}  // namespace tessaloom::gtk
