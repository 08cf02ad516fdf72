// Copied pictures, copied files and dragged files cross between machines as a set: an offer
// listing every item with name and size, each item's bytes in chunks followed by its SHA-256,
// and one answer. The sender plans the set from clipboard content and streams it; the receiver
// checks the offer against this machine's limits and stores the items (files in a fresh folder,
// a picture in memory).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <utility>
#include <variant>
#include <vector>

#include "clipboard/content.hpp"
#include "clipboard/limit.hpp"
#include "clipsync/clip_item.hpp"
#include "error.hpp"
#include "transfer/stream.hpp"

namespace kiv::channel {
class Channel;
}

namespace kiv::clipsync {

// How long every wait for the peer's next message may take.
inline constexpr std::chrono::milliseconds SET_TIMEOUT{30000};
// The largest raw byte string of an item.
inline constexpr std::size_t CHUNK = transfer::CHUNK;
// The byte cap of a set is the clipboard's.
using clipboard::max_bytes;
using clipboard::MIB;

// A picture, encoded once.
struct Png {
    std::vector<std::uint8_t> bytes;
};

// Files in sending order, each with the item announced for it.
struct Files {
    std::vector<std::pair<std::filesystem::path, ClipItem>> items;
};

using Prepared = std::variant<Png, Files>;

// The sender's plan for a picture or a file list; text never travels as a set.
Result<Prepared> prepare(const clipboard::Content& content);

// The file items of the given paths, depth first with sorted siblings, at most 2000 files
// summing to at most `cap` bytes.
Result<Files> plan(const std::vector<std::filesystem::path>& paths, std::uint64_t cap);

// Adds the regular files under `path` as items named `name`, `name`/entry, … to `files`.
// Symbolic links are followed, but a folder already on the way down is not entered again.
Result<void> walk(const std::filesystem::path& path, const std::string& name, Files& files);

// Streams the set and waits for the receiver's answer. `keep_going` is asked before every
// chunk; once it answers false the send stops.
Result<void> send(channel::Channel& channel, const Prepared& prepared,
                  const std::function<bool()>& keep_going,
                  std::chrono::milliseconds timeout = SET_TIMEOUT);

// Receives a copied set into the `clipboard` folder of the configuration folder, which then
// holds only this set (a picture stays in memory). Receptions run one at a time.
Result<clipboard::Content> receive(channel::Channel& channel,
                                   std::chrono::milliseconds timeout = SET_TIMEOUT);

// Receives a dragged set (always as files) into a fresh folder of this user's private drag
// folder; gives the top-level paths. `on_offer` runs once the offer arrived, before any item.
Result<std::vector<std::filesystem::path>> receive_drop(
    channel::Channel& channel, std::chrono::milliseconds timeout = SET_TIMEOUT,
    const std::function<void()>& on_offer = {});

// The item loop of both receivers: a picture into memory, or files into `folder`.
Result<clipboard::Content> receive_items(channel::Channel& channel, bool image,
                                         const std::vector<ClipItem>& items,
                                         const std::filesystem::path& folder);

// This user's folder for dragged sets: "kiv-arrastados-{uid}" in TMPDIR, else in /tmp, mode
// 0700; an error when it is not a real folder owned by this user that only this user can write.
Result<std::filesystem::path> drag_folder();

}  // namespace kiv::clipsync
