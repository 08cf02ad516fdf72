#include "gnome/mirror.hpp"

#include <gio/gio.h>

#include <algorithm>

#include <fmt/format.h>

namespace kiv::gnome {
namespace {

constexpr std::uint32_t TEMPORARY = 1;

std::optional<std::string> current_mode(const DisplayState& state, const std::string& connector) {
    const auto* output = state.output(connector);
    if (!output)
        return std::nullopt;
    for (const auto& mode : output->modes)
        if (mode.current)
            return mode.id;
    return std::nullopt;
}

bool shows(const DisplayState::Logical& logical, const std::string& connector) {
    return std::ranges::find(logical.connectors, connector) != logical.connectors.end();
}

void add_output(GVariantBuilder& outputs, const std::string& connector, const std::string& mode) {
    g_variant_builder_add(&outputs, "(ss@a{sv})", connector.c_str(), mode.c_str(),
                          g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
}

}  // namespace

std::optional<std::string> mode_of_size(const DisplayState& state, const std::string& connector,
                                        std::uint32_t width, std::uint32_t height) {
    const auto* output = state.output(connector);
    if (!output)
        return std::nullopt;
    for (const auto& mode : output->modes)
        if (std::uint32_t(mode.width) == width && std::uint32_t(mode.height) == height)
            return mode.id;
    return std::nullopt;
}

Result<DisplayState> read_display_state(Bus& bus) {
    auto answer = bus.call(DISPLAY_CONFIG, "GetCurrentState", nullptr);
    if (!answer)
        return fail(answer.error());
    auto state = display_state_of(answer->get());
    if (!state)
        return fail("o compositor descreveu as telas num formato desconhecido");
    return std::move(*state);
}

Result<Variant> mirrored_config(const DisplayState& state, const std::string& physical,
                                const std::string& virtual_connector, std::uint32_t width,
                                std::uint32_t height) {
    auto physical_mode = mode_of_size(state, physical, width, height);
    if (!physical_mode)
        return fail(fmt::format("o monitor {} não tem o modo {}x{}", physical, width, height));
    auto virtual_mode = mode_of_size(state, virtual_connector, width, height);
    if (!virtual_mode)
        return fail(fmt::format("o monitor virtual não tem o modo {}x{}", width, height));
    if (std::ranges::none_of(state.logical, [&](const auto& l) { return shows(l, physical); }))
        return fail(fmt::format("o compositor não mostra o monitor {}", physical));

    GVariantBuilder logical;
    g_variant_builder_init(&logical, G_VARIANT_TYPE("a(iiduba(ssa{sv}))"));
    for (const auto& l : state.logical) {
        GVariantBuilder outputs;
        g_variant_builder_init(&outputs, G_VARIANT_TYPE("a(ssa{sv})"));
        bool any = false;
        if (shows(l, physical)) {
            add_output(outputs, physical, *physical_mode);
            add_output(outputs, virtual_connector, *virtual_mode);
            any = true;
        } else {
            for (const auto& connector : l.connectors) {
                auto mode = current_mode(state, connector);
                if (connector == virtual_connector || !mode)
                    continue;
                add_output(outputs, connector, *mode);
                any = true;
            }
        }
        if (!any) {
            g_variant_builder_clear(&outputs);
            continue;
        }
        g_variant_builder_add(&logical, "(iiduba(ssa{sv}))", l.x, l.y, l.scale, l.transform,
                              gboolean(l.primary), &outputs);
    }
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    // A compositor that cannot change its layout mode refuses the property altogether.
    if (state.layout_mode_changeable)
        g_variant_builder_add(&properties, "{sv}", "layout-mode",
                              g_variant_new_uint32(state.layout_mode));
    return Variant(g_variant_ref_sink(g_variant_new("(uua(iiduba(ssa{sv}))a{sv})", state.serial,
                                                    TEMPORARY, &logical, &properties)));
}

Result<void> mirror(Bus& bus, const std::string& physical, const std::string& virtual_connector,
                    std::uint32_t width, std::uint32_t height) {
    // A configuration made from an older serial is refused: read it right before applying.
    auto state = read_display_state(bus);
    if (!state)
        return fail(std::move(state.error()));
    auto config = mirrored_config(*state, physical, virtual_connector, width, height);
    if (!config)
        return fail(std::move(config.error()));
    auto applied = bus.call(DISPLAY_CONFIG, "ApplyMonitorsConfig", config->get());
    if (!applied)
        return fail(std::move(applied.error()));
    return {};
}

}  // namespace kiv::gnome
