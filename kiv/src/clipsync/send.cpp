#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>

#include "channel/channel.hpp"
#include "clipsync/clipsync.hpp"
#include "sha256.hpp"
#include "transfer/stream.hpp"

namespace kiv::clipsync {
namespace {

constexpr const char* CANCELLED = "outra coisa foi copiada; envio cancelado";
constexpr std::string_view REFUSED = "o destino recusou: ";

// The connection as the sender writes to it; remembers whether a write failed, since a receiver
// that refuses early closes the connection while the sender is still writing.
struct Out {
    channel::Channel& channel;
    bool broken = false;

    Result<void> note(Result<void> sent) {
        broken = broken || !sent;
        return sent;
    }
    Result<void> send(const channel::Msg& message) { return note(channel.send(message)); }
    Result<void> chunk(std::span<const std::uint8_t> bytes, Sha256& hash) {
        hash.update(bytes);
        return note(channel.send_raw(channel::KIND_BYTES, bytes));
    }
};

Result<void> send_png(Out& channel, const Png& png, const std::function<bool()>& keep_going) {
    auto offer = channel.send(channel::ClipOffer{true, {ClipItem{"imagem.png", png.bytes.size()}}});
    if (!offer)
        return offer;
    Sha256 hash;
    std::span<const std::uint8_t> rest = png.bytes;
    while (!rest.empty()) {
        if (!keep_going())
            return fail(CANCELLED);
        auto chunk = rest.first(std::min(rest.size(), CHUNK));
        if (auto sent = channel.chunk(chunk, hash); !sent)
            return sent;
        rest = rest.subspan(chunk.size());
    }
    return channel.send(channel::FileEnd{hash.hex()});
}

// Streams one file as it is now; the receiver catches any change of length since the plan.
Result<void> send_file(Out& channel, const std::filesystem::path& path,
                       const std::function<bool()>& keep_going) {
    transfer::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return fail(fmt::format("abrindo {}", path.string()), Error(errno_text(errno)));
    auto digest = transfer::send_pieces(
        fd.get(),
        [&](std::span<const std::uint8_t> piece) {
            return channel.note(channel.channel.send_raw(channel::KIND_BYTES, piece));
        },
        [&]() -> Result<void> {
            if (!keep_going())
                return fail(CANCELLED);
            return {};
        });
    if (!digest)
        return std::unexpected(digest.error());
    return channel.send(channel::FileEnd{*digest});
}

Result<void> send_files(Out& channel, const Files& files, const std::function<bool()>& keep_going) {
    channel::ClipOffer offer{false, {}};
    for (const auto& [path, item] : files.items)
        offer.items.push_back(item);
    if (auto sent = channel.send(offer); !sent)
        return sent;
    for (const auto& [path, item] : files.items) {
        if (auto sent = send_file(channel, path, keep_going); !sent)
            return sent;
    }
    return {};
}

}  // namespace

Result<void> send(channel::Channel& channel, const Prepared& prepared,
                  const std::function<bool()>& keep_going, std::chrono::milliseconds timeout) {
    channel.set_read_timeout(timeout);
    Out out{channel};
    auto sent = std::holds_alternative<Png>(prepared)
                    ? send_png(out, std::get<Png>(prepared), keep_going)
                    : send_files(out, std::get<Files>(prepared), keep_going);
    if (!sent)
        return std::unexpected(out.broken ? transfer::refusal_or(channel, sent.error(), REFUSED)
                                          : sent.error());
    if (auto ack = transfer::await_ack(channel, REFUSED); !ack)
        return std::unexpected(ack.error());
    return {};
}

}  // namespace kiv::clipsync
