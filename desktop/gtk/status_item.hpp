// The tray icon as a status-notifier item of our own on the session bus (GIO), its menu over
// dbusmenu (libdbusmenu-glib). The item says it is not a menu, so tray hosts send a left click
// as `Activate` with the click's point, which reaches `TrayHandlers::on_click`, and show the
// menu on a right click. The icon goes out both as the name of a symbolic icon in the bundle's
// icon theme folder and as pixels, for hosts that find no file by name. The item registers with the
// status-notifier watcher, and again whenever a watcher appears (a restarted desktop shell).
#pragma once

#include <memory>

#include "shell/host.hpp"

namespace tessaloom::gtk {

class StatusItem {
  public:
    // Publishes the item; call it on the event loop's thread, whose loop then serves the item
    // and runs the handlers. Fails without a session bus or when the icon cannot be read.
    static kiv::Result<std::unique_ptr<StatusItem>> publish(const TrayContents& wanted,
                                                            TrayHandlers handlers);
    ~StatusItem();
    StatusItem(const StatusItem&) = delete;
    StatusItem& operator=(const StatusItem&) = delete;

    const std::string& id() const;
    void set_menu(const TrayMenu& menu);

  private:
    struct Parts;
    explicit StatusItem(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

}  // namespace tessaloom::gtk
