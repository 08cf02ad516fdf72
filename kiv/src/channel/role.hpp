// The purpose of a connection, announced in the first message (`Hello`) of every channel.
#pragma once

#include <array>
#include <string_view>

#include "json/record.hpp"

namespace kiv::channel {

enum class Role { Daemon, Transfer, Pair, Probe, Stream, Clipboard, Drop, Mirror, Audio, Desk };

}  // namespace kiv::channel

template <>
struct kiv::json::Names<kiv::channel::Role> {
    static constexpr std::array<std::string_view, 10> names{"Daemon", "Transfer",  "Pair", "Probe",
                                                            "Stream", "Clipboard", "Drop", "Mirror",
                                                            "Audio",  "Desk"};
};
