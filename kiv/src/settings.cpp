#include "settings.hpp"

#include <chrono>

#include "file.hpp"
#include "home.hpp"

namespace kiv::settings {
namespace {

constexpr auto& PASS_MODE_NAMES = json::Names<PassMode>::names;
constexpr auto& EDGE_NAMES = json::Names<Edge>::names;

template <class Enum, std::size_t N>
std::optional<Enum> named(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == name)
            return static_cast<Enum>(i);
    }
    return std::nullopt;
}

bool same_choice(const PhoneScreen& a, const PhoneScreen& b) {
    return a.computer == b.computer && a.monitor == b.monitor;
}

bool same_choice(const Placement& a, const Placement& b) {
    return a.edge == b.edge && a.offset == b.offset && a.x == b.x && a.y == b.y;
}

// Stamps the entries of `fresh` that are new or differ from `old`; returns their keys.
template <class Entry>
std::vector<std::string> stamp_map(const std::map<std::string, Entry>& old,
                                   std::map<std::string, Entry>& fresh, std::uint64_t now) {
    std::vector<std::string> stamped;
    for (auto& [key, entry] : fresh) {
        auto stored = old.find(key);
        if (stored != old.end() && same_choice(stored->second, entry))
            continue;
        entry.at = now;
        stamped.push_back(key);
    }
    return stamped;
}

// A file that exists but does not read as settings is kept aside before a save replaces it, so
// that the user's arrangement can still be recovered by hand.
Result<void> keep_if_unreadable(const std::filesystem::path& file) {
    auto bytes = file::read_if_present(file);
    if (bytes && (!*bytes || parse_settings(**bytes)))
        return {};
    return file::keep_aside(file);
}

}  // namespace

Settings Settings::load() {
    auto bytes = file::read(identity::home() / "settings.json");
    if (!bytes)
        return {};
    return parse_settings(*bytes).value_or(Settings{});
}

Result<void> keep_unreadable_aside() {
    auto target = identity::home() / "settings.json";
    auto guard = file::lock_writers(target);
    return keep_if_unreadable(target);
}

Result<void> Settings::save(const Settings& settings) {
    auto folder = identity::home();
    if (auto created = file::create_folder(folder); !created)
        return created;
    auto target = folder / "settings.json";
    auto guard = file::lock_writers(target);
    if (auto kept = keep_if_unreadable(target); !kept)
        return kept;
    return file::write_replacing(target, folder / "settings.json.novo", settings_json(settings),
                                 file::Access::shared);
}

std::string_view name_of(PassMode mode) {
    return PASS_MODE_NAMES[static_cast<std::size_t>(mode)];
}
std::string_view name_of(Edge edge) {
    return EDGE_NAMES[static_cast<std::size_t>(edge)];
}
std::optional<PassMode> pass_mode_named(std::string_view name) {
    return named<PassMode>(PASS_MODE_NAMES, name);
}
std::optional<Edge> edge_named(std::string_view name) {
    return named<Edge>(EDGE_NAMES, name);
}
std::string_view debug_text(Edge edge) {
    return json::Names<Edge>::debug_names[static_cast<std::size_t>(edge)];
}

Edge opposite(Edge edge) {
    switch (edge) {
        case Edge::Left:
            return Edge::Right;
        case Edge::Right:
            return Edge::Left;
        case Edge::Top:
            return Edge::Bottom;
        case Edge::Bottom:
            return Edge::Top;
    }
    return edge;
}

std::string settings_json(const Settings& settings) {
    return json::encode(settings, json::Style::Indented).value_or(std::string());
}

Result<Settings> parse_settings(std::string_view text) {
    return json::decode<Settings>(text);
}

std::uint64_t now_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Stamped stamp_changes(const Settings& old, Settings& fresh, std::uint64_t now) {
    Stamped result;
    auto phones = stamp_map(old.phone_screens, fresh.phone_screens, now);
    result.phones_changed =
        !phones.empty() || old.phone_screens.size() != fresh.phone_screens.size();
    result.placements_stamped = stamp_map(old.placement, fresh.placement, now);
    return result;
}

}  // namespace kiv::settings

namespace kiv::json {

namespace {
constexpr std::string_view PAIR_TEXT = "an array of length 2";
}  // namespace

void Codec<std::array<bool, 2>>::write(Writer& w, const std::array<bool, 2>& pair) {
    w.begin_array();
    w.boolean(pair[0]);
    w.boolean(pair[1]);
    w.end_array();
}

Result<void> Codec<std::array<bool, 2>>::read(const Value& v, std::array<bool, 2>& out) {
    const auto* elements = v.get<Array>();
    if (elements == nullptr)
        return fail(errors::invalid_type(v, PAIR_TEXT));
    if (elements->size() != 2)
        return fail(errors::invalid_length(elements->size(), PAIR_TEXT));
    for (std::size_t i = 0; i < 2; ++i) {
        if (auto read = Codec<bool>::read((*elements)[i], out[i]); !read)
            return read;
    }
    return {};
}

void Codec<std::array<bool, 2>>::debug(std::string& out, const std::array<bool, 2>& pair) {
    out += fmt::format("({}, {})", pair[0], pair[1]);
}

}  // namespace kiv::json
