// The application context as the shell's GTK host uses it (gtk/pages.hpp): the embedded pages
// assembled on the start-up thread, then our web views inside the host's windows, page calls
// into the shell's command layer, and the pages' own window operations and message box through
// the host. Built only together with the shell (desktop/CMakeLists.txt).
#pragma once

#include <memory>

#include "gtk/pages.hpp"
#include "json/value.hpp"
#include "pages.hpp"

namespace tessaloom::web {

class ShellPages : public gtk::Pages {
  public:
    kiv::Result<void> assemble() override;
    void attach(Host& host, std::function<void(Call)> invoke) override;
    kiv::Result<GtkWidget*> create(const WindowOptions& wanted,
                                   std::function<void()> painted) override;
    void emit(GtkWidget* widget, std::string_view name, std::string_view payload) override;

    // The byte channel that the window `label` passed as the command argument `arg` (e.g.
    // `canal` of `celular_conectar`), or nothing when `arg` is not one.
    std::unique_ptr<PageChannel> channel(const std::string& label,
                                         const kiv::json::Value& arg) override;

  private:
    std::optional<Assets> assets_;
    std::unique_ptr<web::Pages> pages_;
};

std::unique_ptr<ShellPages> make_pages();

}  // namespace tessaloom::web
