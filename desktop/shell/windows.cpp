#include "shell/windows.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "file.hpp"
#include "home.hpp"
#include "json/escape.hpp"
#include "say.hpp"
#include "shell/shared.hpp"
#include "shell/texts.hpp"

namespace tessaloom {
namespace {

constexpr double WORK_AREA_MARGIN = 40;

// Bytes outside the unreserved set become %XX, so no label or section can end the fragment,
// start a query or climb a path.
std::string percent_encoded(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '_' || c == '.' || c == '~';
        if (plain)
            out += char(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::optional<Monitor> monitor_of(Host& host, const std::string& label) {
    if (auto monitor = host.window_monitor(label))
        return monitor;
    return host.primary_monitor();
}

void fit_main_window(Host& host, const std::string& label) {
    auto monitor = monitor_of(host, label);
    if (!monitor)
        return;
    double scale = monitor->scale > 0 ? monitor->scale : 1.0;
    Size target =
        fit_main(Size{monitor->work_area.width / scale, monitor->work_area.height / scale});
    if (target == MAIN_SIZE)
        return;
    host.set_inner_size(label, target);
    host.center(label);
}

// True the first time: the marker did not exist and is now written (a write that fails leaves
// the notice for the next close).
bool first_close_of_main() {
    auto marker = kiv::identity::home() / TRAY_NOTICE_MARKER;
    std::error_code error;
    (void)std::filesystem::status(marker, error);
    if (!error)
        return false;
    (void)kiv::file::write_replacing(marker, marker.string() + ".novo", "1",
                                     kiv::file::Access::shared);
    return true;
}

std::string json_string(std::string_view text) {
    std::string out;
    kiv::json::append_string(out, text);
    return out;
}

}  // namespace

std::string page_address(const std::string& label, const std::optional<std::string>& section) {
    std::string address = "index.html";
    if (section)
        address += "?secao=" + percent_encoded(*section);
    return address + "#" + percent_encoded(label);
}

WindowOptions window_options(const std::string& label, const std::optional<std::string>& section) {
    WindowOptions wanted;
    wanted.label = label;
    wanted.address = page_address(label, section);
    wanted.size = MAIN_SIZE;
    if (label == "painel") {
        wanted.size = PANEL_SIZE;
        wanted.decorated = false;
        wanted.always_on_top = true;
        wanted.on_taskbar = false;
        wanted.centered = false;
    } else if (label == "parear") {
        wanted.size = {660, 430};
    } else if (label == "boas-vindas") {
        wanted.size = {660, 470};
    } else if (label == "main") {
        wanted.minimum = MAIN_MINIMUM;
        wanted.resizable = true;
    }
    return wanted;
}

Size fit_main(std::optional<Size> work_area_logical) {
    Size target = MAIN_SIZE;
    if (work_area_logical) {
        double width = work_area_logical->width - WORK_AREA_MARGIN;
        double height = work_area_logical->height - WORK_AREA_MARGIN;
        if (!std::isnan(width))
            target.width = std::min(target.width, width);
        if (!std::isnan(height))
            target.height = std::min(target.height, height);
    }
    target.width = std::max(target.width, MAIN_MINIMUM.width);
    target.height = std::max(target.height, MAIN_MINIMUM.height);
    return target;
}

kiv::Result<void> create_window(const Context& context, const std::string& label,
                                const std::optional<std::string>& section) {
    Context handler_context = context;
    auto created =
        context.host.create_window(window_options(label, section),
                                   [handler_context](const std::string& which, WindowEvent event) {
                                       on_window_event(handler_context, which, event);
                                   });
    if (!created)
        return created;
    if (label == "main")
        fit_main_window(context.host, label);
    return {};
}

void show_window(const Context& context, const std::string& label,
                 const std::optional<std::string>& section) {
    Host& host = context.host;
    bool made = false;
    if (!host.has_window(label)) {
        auto created = create_window(context, label, section);
        // A window that another thread made in the meantime is asked like any that exists.
        if (!created && !host.has_window(label)) {
            std::fprintf(stderr, "não consegui abrir a janela %s: %s\n", label.c_str(),
                         created.error().text().c_str());
            return;
        }
        made = created.has_value();
    }
    if (!made) {
        if (section)
            host.emit_to(label, "secao", json_string(*section));
        host.emit_to(label, "abriu", "null");
    }
    host.show(label);
    host.unminimize(label);
    host.focus(label);
    kiv::sayf("interface: janela {} aberta", label);
    if (label != "painel" && host.has_window("painel"))
        host.hide("painel");
}

void on_window_event(const Context& context, const std::string& label, WindowEvent event) {
    switch (event) {
        case WindowEvent::CloseRequested:
            context.host.hide(label);
            if (label == "parear")
                cancel_pairing(*context.shared);
            if (label == "main" && first_close_of_main())
                (void)context.host.notify(ui_text("still_on"), ui_text("still_on_mac"));
            break;
        case WindowEvent::FocusLost:
            if (label == "painel")
                context.host.hide(label);
            break;
        case WindowEvent::FocusGained:
            break;
    }
}

void on_second_instance(const Context& context) {
    show_window(context, "main");
}

}  // namespace tessaloom
