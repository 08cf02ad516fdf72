// Mirroring in a GNOME compositor's display configuration: one logical monitor that shows a
// physical monitor and a virtual one, each in its mode of one size. Applied for this session only:
// the compositor stores nothing, and lays its monitors out again by itself when the virtual
// one goes away.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "error.hpp"
#include "gnome/bus.hpp"
#include "gnome/monitors.hpp"

namespace kiv::gnome {

// The compositor's display configuration now.
Result<DisplayState> read_display_state(Bus& bus);

// The id of `connector`'s mode of width×height pixels, if it has one.
std::optional<std::string> mode_of_size(const DisplayState& state, const std::string& connector,
                                        std::uint32_t width, std::uint32_t height);

// The parameters of `ApplyMonitorsConfig` that keep `state`'s layout but move `virtual_connector`
// into the logical monitor of `physical`, both in their modes of width×height; an error when
// either lacks such a mode or is not shown.
Result<Variant> mirrored_config(const DisplayState& state, const std::string& physical,
                                const std::string& virtual_connector, std::uint32_t width,
                                std::uint32_t height);

// Makes `physical` mirror `virtual_connector` from the configuration read just before.
Result<void> mirror(Bus& bus, const std::string& physical, const std::string& virtual_connector,
                    std::uint32_t width, std::uint32_t height);

}  // namespace kiv::gnome
