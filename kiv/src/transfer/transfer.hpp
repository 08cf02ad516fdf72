// One file from one machine to another over its own peer connection (role Transfer): the sender
// announces name and size (FileStart), streams the bytes, sends their SHA-256 (FileEnd) and waits
// for the receiver's FileAck; the receiver stores the file under a free name in the received-files
// folder. Nothing half-written ever has the file's name: the bytes go into an unnamed file of that
// folder (a hidden one where the file system has none) that gets its name, never over an existing
// entry, only once size and digest matched. `open` finds a paired peer on the network and
// connects to it with a given role.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "channel/role.hpp"
#include "discovery/found.hpp"
#include "error.hpp"
#include "identity.hpp"
#include "transfer/downloads.hpp"
#include "transfer/names.hpp"
#include "transfer/stream.hpp"

namespace kiv::channel {
class Channel;
}

namespace kiv::transfer {

// How long a wait for the peer's next message may take.
inline constexpr std::chrono::milliseconds TIMEOUT{30000};

// A file opened for sending.
struct Source {
    Fd fd;
    std::uint64_t size = 0;
    std::string name;  // the path's final component as text
    std::filesystem::path path;
};

// Opens a regular file for sending: "abrindo {}" with the path and the system's error, also for a
// folder, a device or a pipe (nothing is sent for those); "caminho sem nome de arquivo" for a
// path without a final name.
Result<Source> open_source(const std::filesystem::path& path);

// Sends the file and waits for the receiver's answer; gives the path the receiver saved it under.
// Logs the start and, on success, the delivery with the rate. A receiver's refusal is
// "o destino recusou o arquivo: {}".
Result<std::string> send_over(channel::Channel& channel, Source& source, std::string_view peer_name,
                              std::chrono::milliseconds timeout = TIMEOUT);
Result<std::string> send_over(channel::Channel& channel, const std::filesystem::path& path,
                              std::string_view peer_name,
                              std::chrono::milliseconds timeout = TIMEOUT);

struct Receiving {
    std::chrono::milliseconds timeout = TIMEOUT;
    // Tests turn the unnamed file off to exercise the hidden one.
    bool unnamed_file = true;
};

// Receives one file from an accepted channel into downloads_dir(); gives its path. Every failure
// after the announcement is answered with FileAck false and leaves nothing in the folder.
Result<std::filesystem::path> receive(channel::Channel& channel, std::string_view peer_name,
                                      const Receiving& options = {});

// A connection opened by `open`, with the discovery record of the peer it reached.
struct Opened {
    std::shared_ptr<channel::Channel> channel;
    discovery::Found record;
};

// Looks for a paired peer on the local network for up to 6 s (the first one whose name contains
// `filter`, ignoring case, when given), connects to it and greets it with `role`.
Result<Opened> open(const identity::Identity& identity, const std::optional<std::string>& filter,
                    channel::Role role);

}  // namespace kiv::transfer
