// The status snapshot: this machine and every paired peer as the interface shows them, copied
// out of the daemon's state, and its one JSON form (the one the shell hands its pages and the
// headless front end prints).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "coordinates.hpp"
#include "daemon/state.hpp"
#include "settings.hpp"

namespace kiv::daemon {

struct PeerStatus {
    std::string id;
    std::string name;
    bool connected = false;
    std::string kind;  // "computer", "phone" or "unknown"
    std::optional<std::string> os;
    std::vector<Rect> monitors;
    std::vector<std::uint32_t> monitor_numbers;
    std::optional<settings::Placement> placement;
    bool mirroring = false;
    bool operator==(const PeerStatus&) const = default;
};

// A remote desk running here: the source computer's name and the monitor number, from 1.
using Desk = std::pair<std::string, std::uint32_t>;

struct Status {
    std::string id;
    std::string name;
    std::string os;
    std::vector<Rect> monitors;
    std::vector<std::uint32_t> monitor_numbers;
    bool controllable = false;
    bool capturing = false;
    std::vector<PeerStatus> peers;  // in the order of the peer store
    settings::Settings settings;
    std::optional<std::string> controlling;    // display name
    std::optional<std::string> controlled_by;  // display name
    std::optional<LastClip> last_clip;
    std::vector<Desk> desks;
    std::vector<std::string> super_hosts;  // names (stored, else the identifier's first 8)
};

// "computer", "phone" or "unknown" as the status classes a paired peer: announced monitors make
// a computer; else the operating system decides; a peer without one that is seen on the
// network is a phone.
std::string status_kind(bool announced_monitors, const std::optional<std::string>& os,
                        bool seen_on_network);

// The compact JSON object of the snapshot, keys in the order of the fields above; absent values
// are null.
std::string status_json(const Status& status);

}  // namespace kiv::daemon

namespace kiv::json {

template <>
struct Record<daemon::LastClip> {
    using C = daemon::LastClip;
    static constexpr std::string_view name = "LastClip";
    static constexpr auto fields = std::tuple{
        required("from", &C::from),     required("kind", &C::kind), required("what", &C::what),
        optional("folder", &C::folder), required("at", &C::at),
    };
};

template <>
struct Record<daemon::PeerStatus> {
    using P = daemon::PeerStatus;
    static constexpr std::string_view name = "PeerStatus";
    static constexpr auto fields = std::tuple{
        required("id", &P::id),
        required("name", &P::name),
        required("connected", &P::connected),
        required("kind", &P::kind),
        optional("os", &P::os),
        required("monitors", &P::monitors),
        required("monitor_numbers", &P::monitor_numbers),
        optional("placement", &P::placement),
        required("mirroring", &P::mirroring),
    };
};

// A desk as the two-element array [name, monitor].
template <>
struct Codec<daemon::Desk> {
    static void write(Writer& w, const daemon::Desk& desk);
    static Result<void> read(const Value& v, daemon::Desk& out);
    static void debug(std::string& out, const daemon::Desk& desk);
};

template <>
struct Record<daemon::Status> {
    using S = daemon::Status;
    static constexpr std::string_view name = "Status";
    static constexpr auto fields = std::tuple{
        required("id", &S::id),
        required("name", &S::name),
        required("os", &S::os),
        required("monitors", &S::monitors),
        required("monitor_numbers", &S::monitor_numbers),
        required("controllable", &S::controllable),
        required("capturing", &S::capturing),
        required("peers", &S::peers),
        required("settings", &S::settings),
        optional("controlling", &S::controlling),
        optional("controlled_by", &S::controlled_by),
        optional("last_clip", &S::last_clip),
        required("desks", &S::desks),
        required("super_hosts", &S::super_hosts),
    };
};

}  // namespace kiv::json
