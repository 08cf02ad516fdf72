#include "gnome/extension.hpp"

#include <gio/gio.h>

#include <fmt/format.h>

#include "gnome/extension_access.hpp"

namespace kiv::gnome {
namespace {

// The capture waits for these while it holds its lock: a shell that hangs must not hold it long.
constexpr std::chrono::milliseconds QUICK{1000};

bool has_shape(const Signal& signal, const char* member, const char* type) {
    return signal.member == member && signal.body &&
           g_variant_is_of_type(signal.body, G_VARIANT_TYPE(type));
}

}  // namespace

std::string extension_state_rule() {
    return fmt::format("type='signal',sender='{}',interface='{}',member='ExtensionStateChanged'",
                       EXTENSION.name, SHELL_EXTENSIONS.interface);
}

bool is_own_state_change(const Signal& signal) {
    if (signal.interface != SHELL_EXTENSIONS.interface ||
        !has_shape(signal, "ExtensionStateChanged", "(sa{sv})"))
        return false;
    const char* uuid = nullptr;
    g_variant_get(signal.body, "(&s@a{sv})", &uuid, nullptr);
    return uuid && std::string_view(uuid) == EXTENSION_ID;
}

namespace shell {

std::optional<Event> decode(const Signal& signal) {
    if (signal.path != EXTENSION.path || signal.interface != EXTENSION.interface)
        return std::nullopt;
    if (has_shape(signal, "Push", "(udddb)")) {
        guint32 side = 0;
        gboolean held = FALSE;
        Push push;
        g_variant_get(signal.body, "(udddb)", &side, &push.x, &push.y, &push.distance, &held);
        push.left_held = held;
        if (side > std::uint32_t(settings::Edge::Bottom))
            return std::nullopt;
        push.edge = settings::Edge(side);
        return push;
    }
    if (has_shape(signal, "Input", "(uubdd)")) {
        guint32 kind = 0, code = 0;
        gboolean down = FALSE;
        Input input;
        g_variant_get(signal.body, "(uubdd)", &kind, &code, &down, &input.dx, &input.dy);
        if (kind > std::uint32_t(Input::Kind::Scroll))
            return std::nullopt;
        input.kind = Input::Kind(kind);
        input.code = code;
        input.down = down;
        return input;
    }
    if (signal.member == "LeftLetGo" &&
        (!signal.body || g_variant_is_of_type(signal.body, G_VARIANT_TYPE_UNIT)))
        return LeftLetGo{};
    if (has_shape(signal, "Released", "(s)")) {
        const char* reason = nullptr;
        g_variant_get(signal.body, "(&s)", &reason);
        return Released{reason};
    }
    return std::nullopt;
}

}  // namespace shell

Result<std::string> Extension::hello() {
    auto answer = bus_.call(EXTENSION, "Hello", nullptr, QUICK);
    if (!answer)
        return fail(answer.error());
    if (!g_variant_is_of_type(answer->get(), G_VARIANT_TYPE("(s)")))
        return fail("a extensão respondeu Hello num formato desconhecido");
    const char* version = nullptr;
    g_variant_get(answer->get(), "(&s)", &version);
    return std::string(version);
}

Result<void> Extension::set_edges(const std::vector<EdgeSegment>& segments) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiiiu)"));
    for (const auto& s : segments)
        g_variant_builder_add(&list, "(iiiiu)", s.x1, s.y1, s.x2, s.y2, guint32(s.edge));
    auto answer = bus_.call(EXTENSION, "SetEdges", g_variant_new("(a(iiiiu))", &list), QUICK);
    if (!answer)
        return fail(answer.error());
    return {};
}

bool Extension::grab() {
    auto answer = bus_.call(EXTENSION, "Grab", nullptr, QUICK);
    if (!answer || !g_variant_is_of_type(answer->get(), G_VARIANT_TYPE("(b)")))
        return false;
    gboolean taken = FALSE;
    g_variant_get(answer->get(), "(b)", &taken);
    return taken;
}

void Extension::release(std::int32_t x, std::int32_t y) {
    (void)bus_.call(EXTENSION, "Release", g_variant_new("(ii)", x, y), QUICK);
}

void Extension::warp(std::int32_t x, std::int32_t y) {
    (void)bus_.call(EXTENSION, "Warp", g_variant_new("(ii)", x, y), QUICK);
}

std::optional<std::pair<double, double>> Extension::pointer() {
    auto answer = bus_.call(EXTENSION, "Pointer", nullptr, QUICK);
    if (!answer || !g_variant_is_of_type(answer->get(), G_VARIANT_TYPE("(dd)")))
        return std::nullopt;
    std::pair<double, double> at;
    g_variant_get(answer->get(), "(dd)", &at.first, &at.second);
    return at;
}

Result<Drags> Extension::drags() {
    auto answer = bus_.call(EXTENSION, "DraggedFiles", nullptr, QUICK);
    if (!answer)
        return fail(answer.error());
    if (!g_variant_is_of_type(answer->get(), G_VARIANT_TYPE("(xs)")))
        return fail("a extensão respondeu DraggedFiles num formato desconhecido");
    gint64 begun = 0;
    const char* uris = nullptr;
    g_variant_get(answer->get(), "(x&s)", &begun, &uris);
    return Drags{begun, uris};
}

void Extension::end_drag() {
    (void)bus_.call(EXTENSION, "EndDrag", nullptr, QUICK);
}

}  // namespace kiv::gnome
