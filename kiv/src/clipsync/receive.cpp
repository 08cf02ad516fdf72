#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "channel/channel.hpp"
#include "clipsync/clipsync.hpp"
#include "file.hpp"
#include "home.hpp"
#include "png/png.hpp"
#include "transfer/names.hpp"
#include "transfer/stream.hpp"

namespace kiv::clipsync {
namespace {

constexpr const char* OVER_LIMIT = "conjunto acima do limite deste dispositivo";

using transfer::Fd;
using transfer::write_all;

std::unexpected<Error> system_error() {
    return fail(errno_text(errno));
}

std::uint64_t saturated_sum(const std::vector<ClipItem>& items) {
    std::uint64_t sum = 0;
    for (const auto& item : items) {
        if (__builtin_add_overflow(sum, item.size, &sum))
            return std::numeric_limits<std::uint64_t>::max();
    }
    return sum;
}

// The offer, once it is within this machine's limits; a refusal is answered here.
Result<channel::ClipOffer> accepted_offer(channel::Channel& channel, std::string_view kind) {
    auto offer = channel::recv_one<channel::ClipOffer>(channel, "esperava ClipOffer, veio ");
    if (!offer)
        return offer;
    if (!check_set_limits(offer->items, max_bytes())) {
        (void)channel.send(channel::FileAck{false, OVER_LIMIT});
        return fail(fmt::format("conjunto {} acima do limite ({} itens, {} MB)", kind,
                                offer->items.size(), saturated_sum(offer->items) / MIB));
    }
    return offer;
}

std::uint64_t micros_since_epoch() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
    return micros < 0 ? 0 : static_cast<std::uint64_t>(micros);
}

// A name for a new set folder in `parent`: the microseconds since 1970 in hexadecimal, moved on
// while a folder of that name exists.
std::filesystem::path fresh_set_folder(const std::filesystem::path& parent) {
    for (auto stamp = micros_since_epoch();; ++stamp) {
        auto folder = parent / fmt::format("{:x}", stamp);
        std::error_code error;
        if (!std::filesystem::exists(folder, error))
            return folder;
    }
}

Result<void> receive_item(channel::Channel& channel, std::uint64_t size,
                          const transfer::Sink& sink) {
    return transfer::receive_item(channel, size, sink, "item");
}

Result<clipboard::Content> receive_picture(channel::Channel& channel,
                                           const std::vector<ClipItem>& items) {
    if (auto one = check_image_set(items); !one)
        return std::unexpected(one.error());
    // The buffer grows with the bytes that really came, never by the announced size.
    std::vector<std::uint8_t> bytes;
    auto received = receive_item(channel, items.front().size, [&](auto chunk) -> Result<void> {
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        return {};
    });
    if (!received)
        return std::unexpected(received.error());
    auto picture = png::decode(bytes, max_bytes());
    if (!picture)
        return std::unexpected(picture.error());
    return clipboard::Content{
        clipboard::Image{picture->width, picture->height, std::move(picture->rgba)}};
}

// Opens (creating or emptying) the file at `parts` under the set folder, creating folders on the
// way; no link inside the set is ever followed.
Result<Fd> open_item(int set_fd, const std::vector<std::string>& parts) {
    Fd folder(::dup(set_fd));
    if (folder.get() < 0)
        return system_error();
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (::mkdirat(folder.get(), parts[i].c_str(), 0777) != 0 && errno != EEXIST)
            return system_error();
        Fd next(::openat(folder.get(), parts[i].c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0)
            return system_error();
        folder = std::move(next);
    }
    Fd file(::openat(folder.get(), parts.back().c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.get() < 0)
        return system_error();
    return file;
}

Result<std::vector<std::string>> cleaned_parts(const std::string& name) {
    auto parts = item_components(name);
    if (!parts)
        return parts;
    for (auto& part : *parts)
        part = transfer::clean_name(part);
    return parts;
}

Result<clipboard::Content> receive_files(channel::Channel& channel,
                                         const std::vector<ClipItem>& items,
                                         const std::filesystem::path& folder) {
    if (auto created = file::create_folder(folder); !created)
        return std::unexpected(created.error());
    Fd set_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (set_fd.get() < 0)
        return system_error();
    clipboard::Files files;
    for (const auto& item : items) {
        auto parts = cleaned_parts(item.name);
        if (!parts)
            return std::unexpected(parts.error());
        auto target = open_item(set_fd.get(), *parts);
        if (!target)
            return std::unexpected(target.error());
        auto received = receive_item(channel, item.size,
                                     [&](auto chunk) { return write_all(target->get(), chunk); });
        if (!received)
            return std::unexpected(received.error());
        auto top = folder / parts->front();
        if (std::ranges::find(files.paths, top) == files.paths.end())
            files.paths.push_back(std::move(top));
    }
    return clipboard::Content{std::move(files)};
}

void remove_folder(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// Answers the sender: the error's text on failure (and the set's folder goes), ok otherwise.
Result<clipboard::Content> answer(channel::Channel& channel, Result<clipboard::Content> received,
                                  const std::filesystem::path& folder) {
    if (!received) {
        remove_folder(folder);
        (void)channel.send(channel::FileAck{false, received.error().text()});
        return received;
    }
    if (auto sent = channel.send(channel::FileAck{true, ""}); !sent)
        return std::unexpected(sent.error());
    return received;
}

// Copied sets from several peers at once must not delete each other's files.
std::mutex copied_sets;

}  // namespace

Result<clipboard::Content> receive_items(channel::Channel& channel, bool image,
                                         const std::vector<ClipItem>& items,
                                         const std::filesystem::path& folder) {
    if (image)
        return receive_picture(channel, items);
    return receive_files(channel, items, folder);
}

Result<clipboard::Content> receive(channel::Channel& channel, std::chrono::milliseconds timeout) {
    channel.set_read_timeout(timeout);
    auto offer = accepted_offer(channel, "copiado");
    if (!offer)
        return std::unexpected(offer.error());
    std::lock_guard one_at_a_time(copied_sets);
    auto parent = identity::home() / "clipboard";
    remove_folder(parent);
    auto folder = fresh_set_folder(parent);
    return answer(channel, receive_items(channel, offer->image, offer->items, folder), folder);
}

Result<std::vector<std::filesystem::path>> receive_drop(channel::Channel& channel,
                                                        std::chrono::milliseconds timeout,
                                                        const std::function<void()>& on_offer) {
    channel.set_read_timeout(timeout);
    auto offer = accepted_offer(channel, "arrastado");
    if (!offer)
        return std::unexpected(offer.error());
    if (on_offer)
        on_offer();
    auto parent = drag_folder();
    if (!parent) {
        (void)channel.send(channel::FileAck{false, parent.error().text()});
        return std::unexpected(parent.error());
    }
    auto folder = fresh_set_folder(*parent);
    auto received = answer(channel, receive_items(channel, false, offer->items, folder), folder);
    if (!received)
        return std::unexpected(received.error());
    return std::get<clipboard::Files>(received->value).paths;
}

Result<std::filesystem::path> drag_folder() {
    const char* tmpdir = std::getenv("TMPDIR");
    std::filesystem::path base = tmpdir && *tmpdir ? tmpdir : "/tmp";
    auto folder = base / fmt::format("kiv-arrastados-{}", ::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(fmt::format("criando {}", folder.string()), Error(errno_text(errno)));
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        return fail(fmt::format("lendo {}", folder.string()), Error(errno_text(errno)));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 022) != 0)
        return fail(
            fmt::format("a pasta de arrastados {} não é só deste usuário", folder.string()));
    return folder;
}

}  // namespace kiv::clipsync
