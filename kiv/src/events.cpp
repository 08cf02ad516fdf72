#include "events.hpp"

#include <mutex>
#include <vector>

#include "json/escape.hpp"

namespace kiv::events {

bool operator==(const Log& a, const Log& b) {
    return a.text == b.text;
}
bool operator==(const Changed&, const Changed&) {
    return true;
}
bool operator==(const ClipReceived& a, const ClipReceived& b) {
    return a.from == b.from && a.what == b.what;
}
bool operator==(const FileReceived& a, const FileReceived& b) {
    return a.from == b.from && a.path == b.path;
}
bool operator==(const ControlAway& a, const ControlAway& b) {
    return a.to == b.to;
}
bool operator==(const ControlBack&, const ControlBack&) {
    return true;
}
bool operator==(const ControlFrom& a, const ControlFrom& b) {
    return a.from == b.from;
}
bool operator==(const ControlReturned&, const ControlReturned&) {
    return true;
}
bool operator==(const DragIncoming& a, const DragIncoming& b) {
    return a.from == b.from && a.count == b.count && a.first == b.first;
}
bool operator==(const DragIncomingEnd&, const DragIncomingEnd&) {
    return true;
}

namespace {

struct Bus {
    std::mutex lock;
    std::vector<chan::Sender<Event>> subscribers;
};

Bus& bus() {
    static Bus instance;
    return instance;
}

constexpr std::string_view KIND_NAMES[] = {
    "log",         "changed",     "clipReceived",    "fileReceived", "controlAway",
    "controlBack", "controlFrom", "controlReturned", "dragIncoming", "dragIncomingEnd"};
static_assert(std::size(KIND_NAMES) == std::variant_size_v<Event>);

struct JsonObject {
    std::string text;
    void member(std::string_view key, std::string_view value) {
        text += ',';
        json::append_string(text, key);
        text += ':';
        json::append_string(text, value);
    }
    void member(std::string_view key, std::uint64_t value) {
        text += ',';
        json::append_string(text, key);
        text += ':';
        text += std::to_string(value);
    }
};

}  // namespace

std::string_view kind(const Event& event) {
    return KIND_NAMES[event.index()];
}

std::string to_json(const Event& event) {
    JsonObject object;
    object.text = "{\"kind\":";
    json::append_string(object.text, kind(event));
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, Log>) {
                object.member("text", e.text);
            } else if constexpr (std::is_same_v<E, ClipReceived>) {
                object.member("from", e.from);
                object.member("what", e.what);
            } else if constexpr (std::is_same_v<E, FileReceived>) {
                object.member("from", e.from);
                object.member("path", e.path);
            } else if constexpr (std::is_same_v<E, ControlAway>) {
                object.member("to", e.to);
            } else if constexpr (std::is_same_v<E, ControlFrom>) {
                object.member("from", e.from);
            } else if constexpr (std::is_same_v<E, DragIncoming>) {
                object.member("from", e.from);
                object.member("count", e.count);
                object.member("first", e.first);
            }
        },
        event);
    object.text += '}';
    return object.text;
}

chan::Receiver<Event> subscribe() {
    auto [tx, rx] = chan::channel<Event>();
    std::lock_guard guard(bus().lock);
    bus().subscribers.push_back(std::move(tx));
    return std::move(rx);
}

void emit(Event event) {
    auto& b = bus();
    std::lock_guard guard(b.lock);
    std::erase_if(b.subscribers, [&](const chan::Sender<Event>& s) { return !s.send(event); });
}

}  // namespace kiv::events
