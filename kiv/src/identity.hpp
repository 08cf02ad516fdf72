// This device's identity: its display name, its static Curve25519 key pair for the peer channel
// and the identifier of the machine that owns the configuration folder, kept in identity.json.
// Created on first use and renewed with fresh keys when the folder turns up on another machine.
// The hexadecimal public key is the peer identifier that names a device everywhere.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace kiv::identity {

struct Identity {
    std::string name;
    std::string private_key;  // 64 lower-case hexadecimal characters
    std::string public_key;   // likewise; the peer identifier
    std::optional<std::string> machine;

    // Reads identity.json from the configuration folder (every call reads it anew), creating
    // it on first use and renewing the keys when the folder came from another machine. A file
    // whose keys are not a working pair fails ("identity.json inválido: …") and is kept as is.
    static Result<Identity> load_or_create();

    // A fresh key pair with this name and machine, written to `file` at once.
    static Result<Identity> generate(const std::filesystem::path& file, std::string name,
                                     std::optional<std::string> machine);

    bool operator==(const Identity&) const = default;
};

// load_or_create with an explicit folder and machine identifier.
Result<Identity> load_or_create_in(const std::filesystem::path& folder,
                                   const std::optional<std::string>& machine);

// Writes identity.json (owner-only from the first byte) through identity.json.novo and a rename.
Result<void> write_identity(const std::filesystem::path& file, const Identity& identity);

// The JSON texts of identity.json; parse errors name the record "struct Identity".
std::string identity_json(const Identity& identity);
Result<Identity> parse_identity(std::string_view text);

// This machine's identifier, computed once per process: the digest of KIV_MACHINE when that is
// set, else of the system's machine-id file; nothing when neither exists.
std::optional<std::string> machine_id();
// The identifier of one source text (surrounding white space ignored).
std::string machine_id_of(std::string_view source);

// The name a new identity gets: KIV_NAME when set (even empty), else the node name without
// its trailing ".local" endings.
std::string device_name();
std::string without_local_suffix(std::string node_name);

// The first 8 characters of a peer identifier; labels peers without a stored name.
std::string short_id(std::string_view id);

}  // namespace kiv::identity
