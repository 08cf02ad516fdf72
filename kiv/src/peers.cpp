#include "peers.hpp"

#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "file.hpp"
#include "home.hpp"
#include "json/record.hpp"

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

// One read-change-write of the store under its writer lock. `change` edits the list and says
// whether it must be written.
template <class Change>
Result<void> change_peers(Change&& change) {
    auto folder = home();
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

}  // namespace

std::vector<Peer> load_peers() {
    return read_stored(peers_file(home())).peers;
}

std::optional<Peer> find_peer(std::string_view id) {
    auto peers = load_peers();
    auto found = std::ranges::find(peers, id, &Peer::id);
    if (found == peers.end())
        return std::nullopt;
    return *found;
}

Result<void> save_peer(const Peer& peer) {
    return change_peers([&](std::vector<Peer>& peers) {
        erase_id(peers, peer.id);
        peers.push_back(peer);
        return true;
    });
}

Result<void> remove_peer(std::string_view id) {
    return change_peers([&](std::vector<Peer>& peers) {
        erase_id(peers, id);
        return true;
    });
}

Result<void> set_peer_os(std::string_view id, std::string_view os) {
    return change_peers([&](std::vector<Peer>& peers) {
        auto found = std::ranges::find(peers, id, &Peer::id);
        if (found == peers.end() || found->os == os)
            return false;
        found->os = std::string(os);
        return true;
    });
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
