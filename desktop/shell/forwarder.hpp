// What the shell does itself with each core event before the pages get it as "kiv": a
// notification for a received file, the drag chip during an incoming drag, the tray menu again
// when the interface language changed.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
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

struct ForwarderState {
    explicit ForwarderState(Language initial) : language(initial) {}
    std::mutex lock;
    Language language;  // of the tray menu as last built
};

// The event's own action, then "kiv" to every window.
void forward_event(const Context& context, const kiv::events::Event& event, ForwarderState& state);

}  // namespace tessaloom
