// The core's event bus: any thread publishes with emit, each subscriber reads its own unbounded
// queue at its own pace. A subscriber that dropped its queue is removed at the next emit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "chan.hpp"

namespace kiv::events {

struct Log {
    std::string text;
};
struct Changed {};
struct ClipReceived {
    std::string from;
    std::string what;
};
struct FileReceived {
    std::string from;
    std::string path;
};
struct ControlAway {
    std::string to;
};
struct ControlBack {};
struct ControlFrom {
    std::string from;
};
struct ControlReturned {};
struct DragIncoming {
    std::string from;
    std::uint64_t count = 0;
    std::string first;
};
struct DragIncomingEnd {};

using Event = std::variant<Log, Changed, ClipReceived, FileReceived, ControlAway, ControlBack,
                           ControlFrom, ControlReturned, DragIncoming, DragIncomingEnd>;

bool operator==(const Log&, const Log&);
bool operator==(const Changed&, const Changed&);
bool operator==(const ClipReceived&, const ClipReceived&);
bool operator==(const FileReceived&, const FileReceived&);
bool operator==(const ControlAway&, const ControlAway&);
bool operator==(const ControlBack&, const ControlBack&);
bool operator==(const ControlFrom&, const ControlFrom&);
bool operator==(const ControlReturned&, const ControlReturned&);
bool operator==(const DragIncoming&, const DragIncoming&);
bool operator==(const DragIncomingEnd&, const DragIncomingEnd&);

// "log", "changed", "clipReceived", …
std::string_view kind(const Event& event);

// The form the shell forwards to its pages: {"kind":…, then the fields in order}.
std::string to_json(const Event& event);

chan::Receiver<Event> subscribe();
void emit(Event event);

}  // namespace kiv::events
