// What the shell does itself with each core event before the pages get it as "kiv": a
// notification for a received file, the drag chip during an incoming drag, the tray menu again
// when the interface language changed.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "events.hpp"
#include "shell/invoke.hpp"
#include "shell/texts.hpp"

namespace tessaloom {

// Counts incoming drags and their ends; a chip lives while the count is the one it was made with.
std::atomic<std::uint64_t>& drag_generation();

// The notification body for a received file: its last plain name, "" for ".." or a root.
std::string received_name(std::string_view path);

// "arrasto.html#{count}|{first}", the name percent-encoded outside the unreserved bytes.
std::string chip_address(std::uint64_t count, std::string_view first);

// Each chip window has a label of its own: "arrasto-{generation}".
inline constexpr std::string_view CHIP_PREFIX = "arrasto-";
std::string chip_label(std::uint64_t generation);

// Where the chip goes for a cursor at `cursor` (physical pixels; nothing puts the chip at the
// offset alone): 14 logical points right of and below it.
Point chip_position(std::optional<Point> cursor, double scale);

// Keeps the chip under the cursor every 16 ms (shown on the first pass) while `generation` is
// the current drag and for at most the chip's life, then destroys this chip and no other.
void follow_drag_chip(Host& host, const std::string& chip, std::uint64_t generation);

struct ForwarderState {
    explicit ForwarderState(Language initial) : language(initial) {}
    std::mutex lock;
    Language language;  // of the tray menu as last built
};

// The event's own action, then "kiv" to every window.
void forward_event(const Context& context, const kiv::events::Event& event, ForwarderState& state);

}  // namespace tessaloom
