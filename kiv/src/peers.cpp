#include "peers.hpp"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "coalesce.hpp"
#include "file.hpp"
#include "home.hpp"
#include "json/record.hpp"
#include "say.hpp"

template <>
struct kiv::json::Record<kiv::identity::Peer> {
    using P = identity::Peer;
    static constexpr std::string_view name = "Peer";
    static constexpr auto fields = std::tuple{
        required("id", &P::id),
        required("name", &P::name),
        optional("os", &P::os).omitted_when_empty(),
    };
};

namespace kiv::identity {
namespace {

std::filesystem::path peers_file(const std::filesystem::path& folder) {
    return folder / "peers.json";
}

// What the file holds: the list, or the fact that it exists but cannot be read as one.
struct Stored {
    std::vector<Peer> peers;
    bool unreadable = false;
};

Stored read_stored(const std::filesystem::path& file) {
    auto bytes = file::read_if_present(file);
    if (bytes && !*bytes)
        return Stored{};
    if (!bytes)
        return Stored{{}, true};
    auto peers = parse_peers(**bytes);
    if (!peers)
        return Stored{{}, true};
    return Stored{std::move(*peers), false};
}

// Operating systems reported by peers that wait for their write, by configuration folder and
// peer identifier. A peer announces its system in every Intro, so one that keeps changing it
// must not rewrite and sync the file at its own rate; readers see these at once all the same.
struct ReportedOs {
    std::mutex lock;
    std::map<std::filesystem::path, std::map<std::string, std::string>> waiting;
};

ReportedOs& reported_os() {
    static auto* reported = new ReportedOs;
    return *reported;
}

void write_reported_os();

const Coalesced& os_writes() {
    static const auto* writes = new Coalesced(write_reported_os, std::chrono::seconds(1));
    return *writes;
}

void forget_waiting_os(const std::filesystem::path& folder, std::string_view id) {
    auto& reported = reported_os();
    std::lock_guard guard(reported.lock);
    if (auto systems = reported.waiting.find(folder); systems != reported.waiting.end())
        systems->second.erase(std::string(id));
}

// One read-change-write of the store under its writer lock. `change` edits the list and says
// whether it must be written.
template <class Change>
Result<void> change_peers(const std::filesystem::path& folder, Change&& change) {
    auto file = peers_file(folder);
    auto guard = file::lock_writers(file);
    auto stored = read_stored(file);
    if (!change(stored.peers))
        return {};
    if (auto created = file::create_folder(folder); !created)
        return created;
    if (stored.unreadable) {
        if (auto kept = file::keep_aside(file); !kept)
            return kept;
    }
    auto temporary = std::filesystem::path(file).concat(".novo");
    return file::write_replacing(file, temporary, write_peers(stored.peers),
                                 file::Access::owner_only);
}

void erase_id(std::vector<Peer>& peers, std::string_view id) {
    std::erase_if(peers, [&](const Peer& peer) { return peer.id == id; });
}

// Gives each stored peer the system it reported last; whether any changed.
bool take_systems(std::vector<Peer>& peers, const std::map<std::string, std::string>& systems) {
    bool changed = false;
    for (auto& peer : peers) {
        auto os = systems.find(peer.id);
        if (os != systems.end() && peer.os != os->second) {
            peer.os = os->second;
            changed = true;
        }
    }
    return changed;
}

void write_reported_os() {
    auto& reported = reported_os();
    auto waiting = [&] {
        std::lock_guard guard(reported.lock);
        return reported.waiting;
    }();
    for (const auto& [folder, systems] : waiting) {
        auto written = change_peers(
            folder, [&](std::vector<Peer>& peers) { return take_systems(peers, systems); });
        if (!written) {
            sayf("não consegui guardar {}: {}", peers_file(folder).string(),
                 written.error().text());
            continue;
        }
        // What changed again meanwhile still waits for the next write.
        std::lock_guard guard(reported.lock);
        auto& still = reported.waiting[folder];
        for (const auto& [id, os] : systems) {
            if (auto now = still.find(id); now != still.end() && now->second == os)
                still.erase(now);
        }
        if (still.empty())
            reported.waiting.erase(folder);
    }
}

}  // namespace

std::vector<Peer> load_peers() {
    auto folder = home();
    auto peers = read_stored(peers_file(folder)).peers;
    auto& reported = reported_os();
    std::lock_guard guard(reported.lock);
    if (auto systems = reported.waiting.find(folder); systems != reported.waiting.end())
        take_systems(peers, systems->second);
    return peers;
}

std::optional<Peer> find_peer(std::string_view id) {
    auto peers = load_peers();
    auto found = std::ranges::find(peers, id, &Peer::id);
    if (found == peers.end())
        return std::nullopt;
    return *found;
}

Result<void> save_peer(const Peer& peer) {
    auto folder = home();
    forget_waiting_os(folder, peer.id);
    return change_peers(folder, [&](std::vector<Peer>& peers) {
        erase_id(peers, peer.id);
        peers.push_back(peer);
        return true;
    });
}

Result<void> remove_peer(std::string_view id) {
    auto folder = home();
    forget_waiting_os(folder, id);
    return change_peers(folder, [&](std::vector<Peer>& peers) {
        erase_id(peers, id);
        return true;
    });
}

void set_peer_os(std::string_view id, std::string_view os) {
    auto stored = find_peer(id);
    if (!stored || stored->os == os)
        return;
    {
        auto& reported = reported_os();
        std::lock_guard guard(reported.lock);
        reported.waiting[home()][std::string(id)] = std::string(os);
    }
    os_writes().request();
}

void write_waiting_peers() {
    os_writes().flush();
}

Result<void> keep_unreadable_peers_aside() {
    auto file = peers_file(home());
    auto guard = file::lock_writers(file);
    if (!read_stored(file).unreadable)
        return {};
    return file::keep_aside(file);
}

std::string write_peers(const std::vector<Peer>& peers) {
    return json::encode(peers, json::Style::Indented).value_or(std::string());
}

Result<std::vector<Peer>> parse_peers(std::string_view text) {
    return json::decode<std::vector<Peer>>(text);
}

void delete_peers_in(const std::filesystem::path& folder) {
    auto file = peers_file(folder);
    auto guard = file::lock_writers(file);
    ::unlink(file.c_str());
}

Result<std::string> paired_id(const std::string& wanted) {
    std::vector<std::string> named;
    for (const auto& peer : load_peers()) {
        if (peer.id == wanted)
            return peer.id;
        if (peer.name == wanted)
            named.push_back(peer.id);
    }
    if (named.size() == 1)
        return named.front();
    if (named.empty())
        return fail(fmt::format("nenhum dispositivo pareado se chama {}", wanted));
    return fail(fmt::format("há {} dispositivos pareados chamados {}; use o identificador",
                            named.size(), wanted));
}

}  // namespace kiv::identity
