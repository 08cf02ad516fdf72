// The tray icon's menu and the panel beside it. A left click on the icon toggles the panel; the
// tray host gives the click's point, not the icon's rectangle, so the panel is placed by that
// point, taken as a 1×1 icon.
#pragma once

#include <string>

#include "shell/host.hpp"
#include "shell/invoke.hpp"

namespace tessaloom {

inline constexpr const char* TRAY_ID = "tessaloom";

// "abrir", "telas", a separator, "sair", in the current language.
TrayMenu build_tray_menu();

// The tray as setup creates it: its id, tooltip, image and menu.
TrayContents tray_contents();

void on_tray_menu(const Context& context, const std::string& entry_id);

// The left click at `click`: shows the panel beside it, or hides it when it is visible.
void on_tray_click(const Context& context, Point click);

// Where the panel's top-left corner goes (physical pixels): centred under the icon when the icon
// is in the upper half of the work area, above it otherwise, kept `6 × scale` inside the work
// area where the work area is large enough, at its left or top edge where it is not.
Point place_panel(Area icon, Size panel, Area work_area, double scale);

// Sets the quit flag, gives keyboard and mouse back to this computer and ends the event loop
// with code 0.
void quit(const Context& context);

}  // namespace tessaloom
