// The shell's windows by label: the table of their pages, sizes and looks, the creation of one
// (with the main window fitted to its monitor's work area), showing one with the page told, and
// the window events (a close request hides; the panel hides when it loses focus).
#pragma once

#include <optional>
#include <string>

#include "error.hpp"
#include "shell/host.hpp"
#include "shell/invoke.hpp"

namespace tessaloom {

// Marker in the configuration folder: the notice about closing the main window was shown.
inline constexpr const char* TRAY_NOTICE_MARKER = "aviso-bandeja-visto";

inline constexpr Size MAIN_SIZE{1160, 720};
inline constexpr Size MAIN_MINIMUM{900, 520};
inline constexpr Size PANEL_SIZE{356, 560};

// The page address of a window: "index.html#{label}", with "?secao={section}" before the
// fragment when a section is given; both percent-encoded.
std::string page_address(const std::string& label, const std::optional<std::string>& section);

// The window of `label` as the table gives it, its page at `section`.
WindowOptions window_options(const std::string& label, const std::optional<std::string>& section);

// The main window's size on a monitor whose work area measures `work_area_logical`: the smaller
// of the requested size and the work area less 40, raised to the minimum; the requested size
// when the work area is unknown or not a number.
Size fit_main(std::optional<Size> work_area_logical);

// Builds the window of `label` hidden, fitted (main) and with its event handler.
kiv::Result<void> create_window(const Context& context, const std::string& label,
                                const std::optional<std::string>& section = std::nullopt);

// Finds or creates the window, tells its page, brings it to the front and hides the panel
// (unless it is the panel). A new window gets the section in its address, since its page does
// not listen yet; an existing one gets `secao` then `abriu`.
void show_window(const Context& context, const std::string& label,
                 const std::optional<std::string>& section = std::nullopt);

// The handler of the events of the windows of the table.
void on_window_event(const Context& context, const std::string& label, WindowEvent event);

// A later launch of the program: the main window to the front.
void on_second_instance(const Context& context);

}  // namespace tessaloom
