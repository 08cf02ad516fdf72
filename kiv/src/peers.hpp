// The peer store: the devices this computer has paired with, kept in peers.json. It is the only
// authority on which remote static keys are trusted. Every call reads the file anew; every
// change rewrites it whole through an owner-only temporary file and a rename, serialised within
// the process. A file that cannot be read is trusted as empty, and is kept aside before the next
// change would replace it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace kiv::identity {

struct Peer {
    std::string id;  // the peer's static public key, 64 lower-case hexadecimal characters
    std::string name;
    std::optional<std::string> os;

    bool operator==(const Peer&) const = default;
};

// The stored list in file order; empty when the file is absent or cannot be read.
std::vector<Peer> load_peers();
// The first stored peer with this identifier.
std::optional<Peer> find_peer(std::string_view id);
// The identifier of the paired device given by its identifier or by its stored name; an error
// when none, or more than one, has that name.
Result<std::string> paired_id(const std::string& wanted);
// Stores the peer at the end of the list, replacing every entry with its identifier.
Result<void> save_peer(const Peer& peer);
// Removes every entry with this identifier (the file is rewritten even when none was there).
Result<void> remove_peer(std::string_view id);
// Records the operating system of the first entry with this identifier when it differs. Readers
// see it at once; the file is rewritten at most once a second (a failure is logged), and
// write_waiting_peers writes what still waits, for a process about to end.
void set_peer_os(std::string_view id, std::string_view os);
void write_waiting_peers();

// A peers.json that exists but cannot be read is copied aside at once (with the log line naming
// the copy); the file itself stays as it is.
Result<void> keep_unreadable_peers_aside();

// The JSON texts of peers.json; parse errors name the record "struct Peer".
std::string write_peers(const std::vector<Peer>& peers);
Result<std::vector<Peer>> parse_peers(std::string_view text);

// Deletes peers.json in `folder`, ignoring any error (the keys it trusted us by are gone).
void delete_peers_in(const std::filesystem::path& folder);

}  // namespace kiv::identity
