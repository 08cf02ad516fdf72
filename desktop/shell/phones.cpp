#include "shell/phones.hpp"

#include <algorithm>
#include <atomic>
#include <map>

#include <fmt/format.h>

#include "input/geometry.hpp"
#include "json/escape.hpp"
#include "json/writer.hpp"
#include "say.hpp"
#include "shell/shared.hpp"
#include "text.hpp"

namespace tessaloom {
namespace {

using kiv::mirror::Info;
using Phones = std::map<std::string, PhoneEntry>;

constexpr std::size_t LABEL_BYTES = 16;
constexpr double BAR = 46;
// Frames that may wait for the page. A page that falls further behind would have the shell hold
// every frame the phone sends, without bound: the frames up to the next keyframe are dropped
// instead, and the phone is asked for one, as the page itself does when its decoder lags.
constexpr std::size_t MAX_WAITING_FRAMES = 3;

// The picture as shown: sizes of 0 count as 1, turned a quarter when the rotation says so.
std::pair<double, double> shown_size(const Info& info) {
    double w = std::max<std::uint32_t>(info.width, 1), h = std::max<std::uint32_t>(info.height, 1);
    if (info.rotation % 180 == 90)
        std::swap(w, h);
    return {w, h};
}

bool upright(const Info& info) {
    auto [w, h] = shown_size(info);
    return h >= w;
}

std::optional<Monitor> nearest_monitor(const std::vector<Monitor>& monitors,
                                       const kiv::input::Rect& target) {
    double cx = target.x + target.w * 0.5, cy = target.y + target.h * 0.5;
    std::optional<Monitor> best;
    double best_distance = 0;
    for (const auto& monitor : monitors) {
        double s = monitor.scale > 0 ? monitor.scale : 1;
        double mx = monitor.frame.x / s + monitor.frame.width / s * 0.5;
        double my = monitor.frame.y / s + monitor.frame.height / s * 0.5;
        double distance = (mx - cx) * (mx - cx) + (my - cy) * (my - cy);
        if (!best || distance < best_distance) {
            best = monitor;
            best_distance = distance;
        }
    }
    return best;
}

WindowOptions phone_window_options(const Info& info) {
    WindowOptions wanted;
    wanted.label = phone_window_label(info.id);
    wanted.address = "celular.html#" + info.id;
    wanted.title = fmt::format("{} · Tessaloom", info.name);
    wanted.size = {420, 860};
    wanted.minimum = Size{220, 260};
    wanted.resizable = true;
    wanted.decorated = false;
    wanted.shadow = true;
    return wanted;
}

void fit_phone_window(Host& host, const std::string& label, const Info& info) {
    auto geometry = phone_geometry(host.monitors(), host.window_monitor(label), info);
    if (!geometry)
        return;
    host.set_outer_position(label, geometry->position);
    host.set_inner_size(label,
                        {geometry->size.x / geometry->scale, geometry->size.y / geometry->scale});
    host.set_outer_position(label, geometry->position);
}

// The phone that owns a window now: of the phones whose identifiers share its label, the one
// whose session opened last.
std::optional<std::string> phone_of_window(Shared& shared, const std::string& label) {
    return shared.phones.with([&label](Phones& phones) -> std::optional<std::string> {
        const std::pair<const std::string, PhoneEntry>* owner = nullptr;
        for (const auto& entry : phones)
            if (phone_window_label(entry.first) == label &&
                (!owner || entry.second.opened > owner->second.opened))
                owner = &entry;
        return owner ? std::optional(owner->first) : std::nullopt;
    });
}

void on_opened(const Context& context, const Info& info) {
    static std::atomic<std::uint64_t> sessions{0};
    context.shared->phones.with([&info](Phones& phones) {
        auto& entry = phones[info.id];
        entry.info = info;
        entry.opened = ++sessions;
    });
    Host& host = context.host;
    auto label = phone_window_label(info.id);
    if (host.has_window(label)) {
        fit_phone_window(host, label, info);
        host.emit_to(label, "celular-info", phone_info_json(info));
        host.show(label);
        return;
    }
    Context handler_context = context;
    auto created =
        host.create_window(phone_window_options(info),
                           [handler_context](const std::string& window, WindowEvent event) {
                               if (event != WindowEvent::CloseRequested)
                                   return;
                               if (auto phone = phone_of_window(*handler_context.shared, window))
                                   close_phone_window(handler_context, *phone);
                               else
                                   handler_context.host.destroy(window);
                           });
    auto name = kiv::text::escape_control(info.name);
    if (!created) {
        kiv::say(fmt::format("não consegui abrir a janela da tela de {}: {}", name,
                             created.error().text()));
        return;
    }
    fit_phone_window(host, label, info);
    host.show(label);
    host.focus(label);
    kiv::say(fmt::format("interface: tela de {} aberta", name));
}

void on_resized(const Context& context, const Info& info) {
    auto turned = context.shared->phones.with([&info](Phones& phones) -> std::optional<bool> {
        auto found = phones.find(info.id);
        if (found == phones.end())
            return std::nullopt;
        bool changed = upright(found->second.info) != upright(info);
        found->second.info = info;
        return changed;
    });
    auto label = phone_window_label(info.id);
    if (!turned || !context.host.has_window(label))
        return;
    if (*turned)
        fit_phone_window(context.host, label, info);
    context.host.emit_to(label, "celular-info", phone_info_json(info));
}

bool is_keyframe(const std::vector<std::uint8_t>& bytes) {
    return !bytes.empty() && (bytes[0] & 1) != 0;
}

void on_frame(const Context& context, const kiv::mirror::Frame& frame) {
    bool ask = context.shared->phones.with([&frame](Phones& phones) {
        auto found = phones.find(frame.id);
        return found != phones.end() && found->second.channel &&
               pass_frame(found->second, frame.bytes);
    });
    if (ask)
        (void)kiv::mirror::control(frame.id, kiv::channel::MirrorKeyframe{});
}

void on_ended(const Context& context, const kiv::mirror::End& end) {
    context.shared->phones.with([&end](Phones& phones) {
        if (auto found = phones.find(end.id); found != phones.end())
            found->second.channel.reset();
    });
    auto label = phone_window_label(end.id);
    if (context.host.has_window(label)) {
        std::string reason;
        kiv::json::append_string(reason, end.reason);
        context.host.emit_to(label, "celular-fim", reason);
    }
}

}  // namespace

bool pass_frame(PhoneEntry& entry, const std::vector<std::uint8_t>& bytes) {
    bool key = is_keyframe(bytes);
    if (entry.skipping_to_keyframe && !key)
        return false;
    if (entry.channel->waiting() >= MAX_WAITING_FRAMES) {
        bool ask = key || !entry.skipping_to_keyframe;
        entry.skipping_to_keyframe = true;
        return ask;
    }
    entry.skipping_to_keyframe = false;
    (void)entry.channel->send(bytes);
    return false;
}

std::string phone_window_label(const std::string& phone_id) {
    return "celular-" + phone_id.substr(0, LABEL_BYTES);
}

std::optional<PhoneGeometry> phone_geometry(const std::vector<Monitor>& monitors,
                                            const std::optional<Monitor>& current,
                                            const Info& info) {
    std::optional<Monitor> monitor = current;
    if (info.target && !monitors.empty())
        monitor = nearest_monitor(monitors, *info.target);
    if (!monitor)
        return std::nullopt;
    const Area& work = monitor->work_area;
    double s = monitor->scale > 0 ? monitor->scale : 1;
    double bar = BAR * s;
    double room_w = 0.9 * work.width, room_h = 0.88 * work.height - bar;
    auto [dw, dh] = shown_size(info);
    double h_for_width = room_w * dh / dw, w_for_height = room_h * dw / dh;
    bool width_bound = room_w < w_for_height;
    std::int32_t w = kiv::input::round_i32(width_bound ? room_w : w_for_height);
    std::int32_t h = kiv::input::round_i32((width_bound ? h_for_width : room_h) + bar);
    Point position{kiv::input::round_i32(work.x + (work.width - w) * 0.5),
                   kiv::input::round_i32(work.y + (work.height - h) * 0.5)};
    return PhoneGeometry{position, {w, h}, s};
}

std::string phone_info_json(const Info& info) {
    kiv::json::Writer w;
    w.begin_object();
    w.key("phone_id");
    w.string(info.id);
    w.key("name");
    w.string(info.name);
    w.key("width");
    w.number(std::uint64_t{info.width});
    w.key("height");
    w.number(std::uint64_t{info.height});
    w.key("control");
    w.boolean(info.control);
    w.key("rotation");
    w.number(std::uint64_t{info.rotation});
    w.key("monitor");
    if (info.target) {
        w.begin_object();
        for (auto [key, value] : {std::pair{"x", info.target->x},
                                  {"y", info.target->y},
                                  {"w", info.target->w},
                                  {"h", info.target->h}}) {
            w.key(key);
            w.number(std::int64_t{value});
        }
        w.end_object();
    } else {
        w.null();
    }
    w.end_object();
    return std::move(w).finish().value_or("null");
}

void sync_phone_windows(const Context& context, kiv::mirror::Event event) {
    std::visit(
        [&context](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, kiv::mirror::Info>)
                on_opened(context, e);
            else if constexpr (std::is_same_v<E, kiv::mirror::Size>)
                on_resized(context, e);
            else if constexpr (std::is_same_v<E, kiv::mirror::Frame>)
                on_frame(context, e);
            else
                on_ended(context, e);
        },
        event);
}

void close_phone_window(const Context& context, const std::string& phone_id) {
    context.shared->phones.with([&phone_id](Phones& phones) { phones.erase(phone_id); });
    context.shared->daemon.stop_mirror(phone_id);
    context.host.destroy(phone_window_label(phone_id));
}

std::optional<Info> connect_phone(const Context& context, const std::string& phone_id,
                                  std::shared_ptr<PageChannel> channel) {
    auto info = context.shared->phones.with([&](Phones& phones) -> std::optional<Info> {
        auto found = phones.find(phone_id);
        if (found == phones.end())
            return std::nullopt;
        found->second.channel = std::move(channel);
        found->second.skipping_to_keyframe = false;
        return found->second.info;
    });
    if (info)
        (void)kiv::mirror::control(phone_id, kiv::channel::MirrorKeyframe{});
    return info;
}

}  // namespace tessaloom
