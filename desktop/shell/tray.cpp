#include "shell/tray.hpp"

#include <algorithm>
#include <cstdint>

#include "daemon/layout.hpp"
#include "input/capture.hpp"
#include "input/geometry.hpp"
#include "say.hpp"
#include "shell/icon.hpp"
#include "shell/shared.hpp"
#include "shell/texts.hpp"
#include "shell/windows.hpp"

namespace tessaloom {
namespace {

constexpr double PANEL_MARGIN = 6;
constexpr Area FALLBACK_WORK_AREA{0, 0, 1920, 1080};

bool contains(const Area& area, double x, double y) {
    return x >= area.x && y >= area.y && x < area.x + area.width && y < area.y + area.height;
}

Area work_area_at(Host& host, double x, double y) {
    for (const auto& monitor : host.monitors())
        if (contains(monitor.frame, x, y))
            return monitor.work_area;
    if (auto primary = host.primary_monitor())
        return primary->work_area;
    return FALLBACK_WORK_AREA;
}

}  // namespace

TrayMenu build_tray_menu() {
    return {
        {"abrir", ui_text("tray_open")},
        {"telas", ui_text("tray_arrange")},
        {"", ""},
        {"sair", ui_text("tray_quit")},
    };
}

TrayContents tray_contents() {
    TrayContents wanted;
    wanted.id = TRAY_ID;
    wanted.tooltip = "Tessaloom";
    wanted.icon_png = tray_icon_png(64);
    wanted.menu = build_tray_menu();
    return wanted;
}

void on_tray_menu(const Context& context, const std::string& entry_id) {
    if (entry_id == "sair") {
        kiv::say("interface: sair pela bandeja");
        quit(context);
    } else if (entry_id == "abrir") {
        show_window(context, "main");
    } else if (entry_id == "telas") {
        show_window(context, "main", "telas");
    }
}

Point place_panel(Area icon, Size panel, Area work, double scale) {
    double margin = PANEL_MARGIN * scale;
    double left_low = work.x + margin;
    double left_high = std::max(work.x + work.width - panel.width - margin, work.x);
    double top_low = work.y + margin;
    double top_high = std::max(work.y + work.height - panel.height - margin, work.y);
    double left = icon.x + icon.width / 2 - panel.width / 2;
    double top = icon.y < work.y + work.height / 2 ? icon.y + icon.height + margin
                                                   : icon.y - panel.height - margin;
    left = std::min(std::max(left, left_low), left_high);
    top = std::min(std::max(top, top_low), top_high);
    return {kiv::input::round_i32(left), kiv::input::round_i32(top)};
}

void on_tray_click(const Context& context, Point click) {
    Host& host = context.host;
    const std::string label = "painel";
    if (!host.has_window(label) && !create_window(context, label))
        return;
    if (host.is_visible(label).value_or(false)) {
        host.hide(label);
        return;
    }
    double scale = host.scale(label).value_or(1.0);
    Area icon{double(click.x), double(click.y), 1, 1};
    Size panel =
        host.outer_size(label).value_or(Size{PANEL_SIZE.width * scale, PANEL_SIZE.height * scale});
    Area work = work_area_at(host, icon.x, icon.y);
    host.set_outer_position(label, place_panel(icon, panel, work, scale));
    host.emit_to(label, "abriu", "null");
    host.show(label);
    host.focus(label);
}

void quit(const Context& context) {
    context.shared->quitting.exchange(true);
    cancel_pairing(*context.shared);
    kiv::input::capture_set_peer(std::nullopt);
    kiv::daemon::refresh_layout(*context.shared->daemon.state());
    context.host.exit(0);
}

}  // namespace tessaloom
