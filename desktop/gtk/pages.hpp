// What the GTK host needs of the web layer: the application context's assembly, the page
// widget of a new window, the delivery of a page event into it, and where page calls go. The
// web layer (our scheme, the bridge, the web views' configuration) implements it as
// `tessaloom::web::make_pages()` in "web/context.hpp".
//
// Order at start: `assemble` (on a thread of its own with an 8 MiB stack, before any window),
// then `attach` once the host exists, then `create`/`emit` from the event loop's thread.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string_view>

#include "error.hpp"
#include "shell/host.hpp"
#include "shell/invoke.hpp"

namespace tessaloom::gtk {

class Pages {
  public:
    virtual ~Pages() = default;
    // Builds the application context (the embedded assets checked, the scheme's table ready).
    // Its error ends start-up with code 101.
    virtual kiv::Result<void> assemble() = 0;
    // The host that the pages' own window operations (hide, drag, maximise, message box) use,
    // and where each page call goes (the shell's command layer, "Command {} not found" before
    // it exists).
    virtual void attach(Host& host, std::function<void(Call)> invoke) = 0;
    // The widget that shows `wanted.address` for the window `wanted.label`, not yet shown; the
    // host puts it into the window. `painted` runs once on the loop when the widget shows the
    // page painted, so the window can be shown without a blank frame. Fails with the
    // platform's text.
    virtual kiv::Result<GtkWidget*> create(const WindowOptions& wanted,
                                           std::function<void()> painted) = 0;
    // Delivers the event `name` with `payload` (JSON text) to the page shown by `widget`.
    virtual void emit(GtkWidget* widget, std::string_view name, std::string_view payload) = 0;
    // The byte channel that the window `label` passed as a command argument.
    virtual std::unique_ptr<PageChannel> channel(const std::string& label,
                                                 const kiv::json::Value& arg) = 0;
};

}  // namespace tessaloom::gtk
