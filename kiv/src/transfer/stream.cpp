#include "transfer/stream.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "chan.hpp"
#include "channel/channel.hpp"
#include "sha256.hpp"
#include "thread.hpp"

namespace kiv::transfer {
namespace {

// Below this many bytes an item is hashed on the caller's thread: a thread of its own would cost
// more than it saves.
constexpr std::size_t HASH_ON_THREAD_AFTER = 1 << 20;
// Pieces waiting for the hashing thread, and hashed pieces kept for reuse.
constexpr std::size_t HASH_QUEUE = 8;
constexpr std::size_t SPARE_PIECES = 4;

// SHA-256 of pieces handed over whole; once more than HASH_ON_THREAD_AFTER bytes came, the
// hashing goes on on a thread of its own. Hashed pieces come back through `spare`.
class PieceHash {
  public:
    PieceHash() = default;
    PieceHash(const PieceHash&) = delete;
    PieceHash& operator=(const PieceHash&) = delete;
    ~PieceHash() { finish(); }

    void add(channel::Bytes piece) {
        seen_ += piece.size();
        if (!tried_thread_ && seen_ > HASH_ON_THREAD_AFTER)
            start_thread();
        if (worker_.joinable()) {
            (void)pieces_->send(std::move(piece));
            return;
        }
        hash_.update(piece);
        spare_ = std::move(piece);
    }

    // A buffer of CHUNK bytes to read the next piece into: a hashed one when there is one.
    channel::Bytes spare() {
        channel::Bytes buffer;
        if (worker_.joinable()) {
            if (auto back = returned_->try_recv())
                buffer = std::move(*back);
        } else {
            buffer = std::move(spare_);
        }
        buffer.resize(CHUNK);
        return buffer;
    }

    std::string hex() {
        finish();
        return hash_.hex();
    }

  private:
    void start_thread() {
        tried_thread_ = true;
        auto [pieces, taken] = chan::bounded<channel::Bytes>(HASH_QUEUE);
        auto [give_back, returned] = chan::bounded<channel::Bytes>(SPARE_PIECES);
        auto started = spawn_joinable(
            [this, taken = std::make_shared<chan::Receiver<channel::Bytes>>(std::move(taken)),
             give_back = std::move(give_back)] {
                while (auto piece = taken->recv()) {
                    hash_.update(*piece);
                    (void)give_back.offer(std::move(*piece));
                }
            });
        if (!started)
            return;  // the hashing stays on this thread
        worker_ = std::move(*started);
        pieces_.emplace(std::move(pieces));
        returned_.emplace(std::move(returned));
    }

    // Every piece handed over is hashed once this returns.
    void finish() {
        if (!worker_.joinable())
            return;
        pieces_.reset();
        worker_.join();
    }

    Sha256 hash_;
    std::uint64_t seen_ = 0;
    bool tried_thread_ = false;
    channel::Bytes spare_;
    std::thread worker_;
    std::optional<chan::Sender<channel::Bytes>> pieces_;
    std::optional<chan::Receiver<channel::Bytes>> returned_;
};

}  // namespace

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
    PieceHash hash;
    std::uint64_t received = 0;
    while (true) {
        auto incoming = channel.recv();
        if (!incoming)
            return std::unexpected(incoming.error());
        if (auto* bytes = std::get_if<channel::Bytes>(&*incoming)) {
            if (bytes->size() > size - received)
                return fail("o remetente enviou mais dados do que anunciou");
            received += bytes->size();
            if (auto stored = sink(*bytes); !stored)
                return stored;
            hash.add(std::move(*bytes));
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

Result<std::string> send_pieces(int fd, const Sink& send,
                                const std::function<Result<void>()>& keep_going) {
    PieceHash hash;
    while (true) {
        if (keep_going) {
            if (auto going = keep_going(); !going)
                return std::unexpected(going.error());
        }
        auto piece = hash.spare();
        ssize_t n = ::read(fd, piece.data(), piece.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(errno_text(errno));
        if (n == 0)
            return hash.hex();
        piece.resize(static_cast<std::size_t>(n));
        if (auto sent = send(piece); !sent)
            return std::unexpected(sent.error());
        hash.add(std::move(piece));
    }
}

}  // namespace kiv::transfer
