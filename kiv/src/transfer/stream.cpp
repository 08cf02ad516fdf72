#include "transfer/stream.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "channel/channel.hpp"
#include "sha256.hpp"

namespace kiv::transfer {

Fd::~Fd() {
    if (fd_ >= 0)
        ::close(fd_);
}

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(errno_text(errno));
        if (n == 0)
            return fail("failed to write whole buffer");
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> receive_item(channel::Channel& channel, std::uint64_t size, const Sink& sink,
                          std::string_view what) {
    Sha256 hash;
    std::uint64_t received = 0;
    while (true) {
        auto incoming = channel.recv();
        if (!incoming)
            return std::unexpected(incoming.error());
        if (const auto* bytes = std::get_if<channel::Bytes>(&*incoming)) {
            if (bytes->size() > size - received)
                return fail("o remetente enviou mais dados do que anunciou");
            received += bytes->size();
            hash.update(*bytes);
            if (auto stored = sink(*bytes); !stored)
                return stored;
            continue;
        }
        const auto& message = std::get<channel::Msg>(*incoming);
        const auto* end = std::get_if<channel::FileEnd>(&message);
        if (!end)
            return fail(fmt::format("mensagem inesperada: {}", channel::variant(message)));
        if (received != size)
            return fail(fmt::format("{} incompleto: {} de {} bytes", what, received, size));
        if (hash.hex() != end->sha256)
            return fail("a verificação de integridade falhou");
        return {};
    }
}

Result<std::string> send_pieces(int fd, std::span<std::uint8_t> buffer, const Sink& send,
                                const std::function<Result<void>()>& keep_going) {
    buffer = buffer.first(std::min(buffer.size(), CHUNK));
    Sha256 hash;
    while (true) {
        if (keep_going) {
            if (auto going = keep_going(); !going)
                return std::unexpected(going.error());
        }
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(errno_text(errno));
        if (n == 0)
            return hash.hex();
        auto piece = buffer.first(static_cast<std::size_t>(n));
        hash.update(piece);
        if (auto sent = send(piece); !sent)
            return std::unexpected(sent.error());
    }
}

}  // namespace kiv::transfer
