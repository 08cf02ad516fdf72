#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "channel/channel.hpp"
#include "file.hpp"
#include "say.hpp"
#include "text.hpp"
#include "transfer/transfer.hpp"

namespace kiv::transfer {
namespace {

constexpr std::string_view REFUSED = "o destino recusou o arquivo: ";

std::unexpected<Error> opening_failed(const std::filesystem::path& path, std::string cause) {
    return fail(fmt::format("abrindo {}", path.string()), Error(std::move(cause)));
}

Result<void> stream(channel::Channel& channel, Source& source, bool& broken) {
    auto note = [&](Result<void> sent) {
        broken = broken || !sent;
        return sent;
    };
    if (auto sent = note(channel.send(channel::FileStart{source.name, source.size})); !sent)
        return sent;
    auto digest = send_pieces(source.fd.get(), [&](std::span<const std::uint8_t> piece) {
        return note(channel.send_raw(channel::KIND_BYTES, piece));
    });
    if (!digest)
        return std::unexpected(digest.error());
    return note(channel.send(channel::FileEnd{*digest}));
}

}  // namespace

Result<Source> open_source(const std::filesystem::path& path) {
    // Non-blocking, so that opening a pipe does not wait for a writer.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0)
        return opening_failed(path, errno_text(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return opening_failed(path, errno_text(errno));
    if (S_ISDIR(info.st_mode))
        return opening_failed(path, errno_text(EISDIR));
    if (!S_ISREG(info.st_mode))
        return opening_failed(path, "não é um arquivo comum");
    auto name = file::final_name(path);
    if (!name)
        return fail("caminho sem nome de arquivo");
    return Source{std::move(fd), static_cast<std::uint64_t>(info.st_size), std::move(*name), path};
}

Result<std::string> send_over(channel::Channel& channel, Source& source, std::string_view peer_name,
                              std::chrono::milliseconds timeout) {
    sayf("→ enviando {} para {} ({} bytes)", text::escape_control(source.name),
         text::escape_control(peer_name), source.size);
    auto start = std::chrono::steady_clock::now();
    channel.set_read_timeout(timeout);
    bool broken = false;
    if (auto sent = stream(channel, source, broken); !sent) {
        return std::unexpected(broken ? refusal_or(channel, sent.error(), REFUSED) : sent.error());
    }
    auto saved = await_ack(channel, REFUSED);
    if (!saved)
        return saved;
    double seconds = std::max(
        0.001, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    sayf("→ entregue em {} ({:.1f} s, {:.1f} MB/s)", text::escape_control(*saved), seconds,
         static_cast<double>(source.size) / seconds / 1e6);
    return saved;
}

Result<std::string> send_over(channel::Channel& channel, const std::filesystem::path& path,
                              std::string_view peer_name, std::chrono::milliseconds timeout) {
    auto source = open_source(path);
    if (!source)
        return std::unexpected(source.error());
    return send_over(channel, *source, peer_name, timeout);
}

}  // namespace kiv::transfer
