// The tray icon's menu and the panel under it. A tray icon of the status-notifier kind opens its
// menu on a left click and reports neither the click nor where the icon is, so the menu's first
// entry toggles the panel, and so does the secondary activation (a middle click); the panel is
// placed near the pointer, taken as a 1×1 icon.
#pragma once

#include <string>

#include "shell/host.hpp"
#include "shell/invoke.hpp"

namespace tessaloom {

inline constexpr const char* TRAY_ID = "tessaloom";

// "painel", "abrir", "telas", a separator, "sair", in the current language.
TrayMenu build_tray_menu();

// The tray as setup creates it: its id, tooltip, image and menu.
TrayContents tray_contents();

void on_tray_menu(const Context& context, const std::string& entry_id);

// Shows the panel near `pointer`, or hides it when it is visible.
void toggle_panel(const Context& context, Point pointer);

// Where the panel's top-left corner goes (physical pixels): centred under the icon when the icon
// is in the upper half of the work area, above it otherwise, kept `6 × scale` inside the work
// area where the work area is large enough, at its left or top edge where it is not.
Point place_panel(Area icon, Size panel, Area work_area, double scale);

// Sets the quit flag, gives keyboard and mouse back to this computer and ends the event loop
// with code 0.
void quit(const Context& context);

}  // namespace tessaloom
