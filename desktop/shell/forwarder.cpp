#include "shell/forwarder.hpp"

#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "input/geometry.hpp"
#include "shell/commands.hpp"
#include "shell/helpers.hpp"
#include "shell/tray.hpp"
#include "text.hpp"
#include "thread.hpp"

namespace tessaloom {
namespace {

constexpr auto FOLLOW_STEP = std::chrono::milliseconds(16);
constexpr double CHIP_OFFSET = 14;  // logical points right of and below the cursor

WindowOptions chip_options(const std::string& label, const kiv::events::DragIncoming& drag) {
    return floating_options(label, chip_address(drag.count, drag.first), {240, 56});
}

bool is_chip(const std::string& label) {
    return label.starts_with(CHIP_PREFIX);
}

// The generation moves on before the old chips go, so their followers stop touching them; each
// chip has a label of its own, so an old follower can only ever destroy its own chip.
void on_drag(const Context& context, const kiv::events::DragIncoming& drag) {
    Host& host = context.host;
    std::uint64_t generation = ++drag_generation();
    for (const auto& label : host.window_labels())
        if (is_chip(label))
            host.destroy(label);
    auto label = chip_label(generation);
    if (!host.create_window(chip_options(label, drag), {}))
        return;
    host.set_ignore_mouse(label, true);
    auto started =
        kiv::spawn([&host, label, generation] { follow_drag_chip(host, label, generation); });
    if (!started)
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
    return fmt::format("arrasto.html#{}|{}", count, percent_encode(first));
}

std::string chip_label(std::uint64_t generation) {
    return fmt::format("{}{}", CHIP_PREFIX, generation);
}

Point chip_position(std::optional<Point> cursor, double scale) {
    if (!(scale > 0))
        scale = 1;
    Point at = cursor.value_or(Point{0, 0});
    auto place = [scale](std::int32_t physical) {
        return kiv::input::round_i32((physical / scale + CHIP_OFFSET) * scale);
    };
    return {place(at.x), place(at.y)};
}

void follow_drag_chip(Host& host, const std::string& chip, std::uint64_t generation) {
    auto end = std::chrono::steady_clock::now() + command_timing().chip_life;
    bool shown = false;
    while (drag_generation().load() == generation && std::chrono::steady_clock::now() < end) {
        host.set_outer_position(
            chip, chip_position(host.cursor_position(), host.scale(chip).value_or(1.0)));
        if (!shown)
            host.show(chip);
        shown = true;
        std::this_thread::sleep_for(FOLLOW_STEP);
    }
    host.destroy(chip);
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
