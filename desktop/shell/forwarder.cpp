#include "shell/forwarder.hpp"

#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "shell/commands.hpp"
#include "shell/tray.hpp"
#include "text.hpp"
#include "thread.hpp"

namespace tessaloom {
namespace {

constexpr auto FOLLOW_STEP = std::chrono::milliseconds(16);
const std::string CHIP = "arrasto";

WindowOptions chip_options(const kiv::events::DragIncoming& drag) {
    WindowOptions wanted;
    wanted.label = CHIP;
    wanted.address = chip_address(drag.count, drag.first);
    wanted.size = {240, 56};
    wanted.decorated = false;
    wanted.always_on_top = true;
    wanted.shadow = false;
    wanted.on_taskbar = false;
    wanted.takes_focus = false;
    wanted.centered = false;
    return wanted;
}

// Until the chip follows the cursor: it goes when the drag ends or its time is up.
void keep_chip(Host& host, std::uint64_t generation) {
    auto end = std::chrono::steady_clock::now() + command_timing().chip_life;
    while (drag_generation().load() == generation && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(FOLLOW_STEP);
    host.destroy(CHIP);
}

void on_drag(const Context& context, const kiv::events::DragIncoming& drag) {
    Host& host = context.host;
    if (host.has_window(CHIP))
        host.destroy(CHIP);
    if (!host.create_window(chip_options(drag), {}))
        return;
    host.set_ignore_mouse(CHIP, true);
    std::uint64_t generation = ++drag_generation();
    if (auto started = kiv::spawn([&host, generation] { keep_chip(host, generation); }); !started)
        kiv::panic(fmt::format("seguidor do arrasto: {}", started.error().text()));
}

void on_changed(const Context& context, ForwarderState& state) {
    Language now = ui_language();
    {
        std::lock_guard held(state.lock);
        if (now == state.language)
            return;
        state.language = now;
    }
    context.host.set_tray_menu(TRAY_ID, build_tray_menu());
}

}  // namespace

std::atomic<std::uint64_t>& drag_generation() {
    static std::atomic<std::uint64_t> generation{0};
    return generation;
}

std::string received_name(std::string_view path) {
    std::filesystem::path whole(path);
    if (!whole.has_filename())  // a trailing slash: the name before it
        whole = whole.parent_path();
    auto name = whole.filename();
    if (name.empty() || name == ".." || name == ".")
        return {};
    return kiv::text::repair_utf8(name.string());
}

std::string chip_address(std::uint64_t count, std::string_view first) {
    std::string encoded;
    for (unsigned char c : first) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~';
        encoded += plain ? std::string(1, char(c)) : fmt::format("%{:02X}", c);
    }
    return fmt::format("arrasto.html#{}|{}", count, encoded);
}

void forward_event(const Context& context, const kiv::events::Event& event, ForwarderState& state) {
    if (const auto* file = std::get_if<kiv::events::FileReceived>(&event))
        (void)context.host.notify(ui_text("arrived_from", file->from), received_name(file->path));
    else if (const auto* drag = std::get_if<kiv::events::DragIncoming>(&event))
        on_drag(context, *drag);
    else if (std::holds_alternative<kiv::events::DragIncomingEnd>(event))
        ++drag_generation();
    else if (std::holds_alternative<kiv::events::Changed>(event))
        on_changed(context, state);
    context.host.emit_all("kiv", kiv::events::to_json(event));
}

}  // namespace tessaloom
