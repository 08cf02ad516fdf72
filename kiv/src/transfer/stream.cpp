#include "transfer/stream.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <thread>

#include "chan.hpp"
#include "channel/channel.hpp"
#include "sha256.hpp"
#include "thread.hpp"

namespace kiv::transfer {
namespace {

// Below this many bytes an item's pieces are handled on the caller's thread: a thread of its own
// would cost more than it saves.
constexpr std::size_t THREAD_AFTER = 1 << 20;
// Pieces waiting for that thread, and pieces done with, kept for reuse.
constexpr std::size_t PIECE_QUEUE = 8;
constexpr std::size_t SPARE_PIECES = 4;

// What happens to each piece after the channel: its SHA-256, and, on the receiving side, the
// sink that stores it. Once more than THREAD_AFTER bytes came, both go on, in order, on a thread
// of their own fed through a bounded queue; pieces done with come back through `spare`.
class PieceStage {
  public:
    explicit PieceStage(const Sink* sink = nullptr) : sink_(sink) {}
    PieceStage(const PieceStage&) = delete;
    PieceStage& operator=(const PieceStage&) = delete;
    ~PieceStage() { finish(); }

    // Hands the piece on; the sink's first failure so far, if any.
    Result<void> add(channel::Bytes piece) {
        seen_ += piece.size();
        if (!tried_thread_ && seen_ > THREAD_AFTER)
            start_thread();
        if (worker_.joinable()) {
            (void)pieces_->send(std::move(piece));
            if (failed_.load(std::memory_order_acquire))
                return std::unexpected(sink_error_);
            return {};
        }
        auto stored = take(piece);
        spare_ = std::move(piece);
        return stored;
    }

    // A buffer of a piece done with, when there is one, as it came back (any size).
    channel::Bytes recycled() {
        if (!worker_.joinable())
            return std::move(spare_);
        auto back = returned_->try_recv();
        return back ? std::move(*back) : channel::Bytes();
    }

    // A buffer of CHUNK bytes to read the next piece into: a used one when there is one.
    channel::Bytes spare() {
        auto buffer = recycled();
        buffer.resize(CHUNK);
        return buffer;
    }

    // The digest of every piece, once each is stored; or the sink's first failure.
    Result<std::string> finish_digest() {
        finish();
        if (failed_.load(std::memory_order_acquire))
            return std::unexpected(sink_error_);
        return hash_.hex();
    }

  private:
    Result<void> take(std::span<const std::uint8_t> piece) {
        hash_.update(piece);
        if (sink_ == nullptr || failed_.load(std::memory_order_relaxed))
            return {};
        auto stored = (*sink_)(piece);
        if (!stored) {
            sink_error_ = stored.error();
            failed_.store(true, std::memory_order_release);
        }
        return stored;
    }

    void start_thread() {
        tried_thread_ = true;
        auto [pieces, taken] = chan::bounded<channel::Bytes>(PIECE_QUEUE);
        auto [give_back, returned] = chan::bounded<channel::Bytes>(SPARE_PIECES);
        auto started = spawn_joinable(
            [this, taken = std::make_shared<chan::Receiver<channel::Bytes>>(std::move(taken)),
             give_back = std::move(give_back)] {
                while (auto piece = taken->recv()) {
                    (void)take(*piece);
                    (void)give_back.offer(std::move(*piece));
                }
            });
        if (!started)
            return;  // the pieces stay on this thread
        worker_ = std::move(*started);
        pieces_.emplace(std::move(pieces));
        returned_.emplace(std::move(returned));
    }

    // Every piece handed over is done with once this returns.
    void finish() {
        if (!worker_.joinable())
            return;
        pieces_.reset();
        worker_.join();
    }

    const Sink* sink_;
    Sha256 hash_;
    std::atomic<bool> failed_{false};
    Error sink_error_;  // written before failed_ is set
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
    PieceStage stage(&sink);
    std::uint64_t received = 0;
    while (true) {
        auto incoming = channel.recv(stage.recycled());
        if (!incoming)
            return std::unexpected(incoming.error());
        if (auto* bytes = std::get_if<channel::Bytes>(&*incoming)) {
            if (bytes->size() > size - received)
                return fail("o remetente enviou mais dados do que anunciou");
            received += bytes->size();
            if (auto stored = stage.add(std::move(*bytes)); !stored)
                return stored;
            continue;
        }
        const auto& message = std::get<channel::Msg>(*incoming);
        const auto* end = std::get_if<channel::FileEnd>(&message);
        if (!end)
            return fail(fmt::format("mensagem inesperada: {}", channel::variant(message)));
        if (received != size)
            return fail(fmt::format("{} incompleto: {} de {} bytes", what, received, size));
        auto digest = stage.finish_digest();
        if (!digest)
            return std::unexpected(digest.error());
        if (*digest != end->sha256)
            return fail("a verificação de integridade falhou");
        return {};
    }
}

Result<std::string> send_pieces(int fd, const Sink& send,
                                const std::function<Result<void>()>& keep_going) {
    PieceStage stage;
    while (true) {
        if (keep_going) {
            if (auto going = keep_going(); !going)
                return std::unexpected(going.error());
        }
        auto piece = stage.spare();
        ssize_t n = ::read(fd, piece.data(), piece.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(errno_text(errno));
        if (n == 0)
            return stage.finish_digest();
        piece.resize(static_cast<std::size_t>(n));
        if (auto sent = send(piece); !sent)
            return std::unexpected(sent.error());
        (void)stage.add(std::move(piece));
    }
}

Result<std::string> await_ack(channel::Channel& channel, std::string_view refused) {
    auto ack = channel::recv_one<channel::FileAck>(channel, "resposta inesperada: ");
    if (!ack)
        return std::unexpected(ack.error());
    if (!ack->ok)
        return fail(fmt::format("{}{}", refused, ack->detail));
    return ack->detail;
}

Error refusal_or(channel::Channel& channel, Error error, std::string_view refused) {
    auto answer = await_ack(channel, refused);
    if (!answer && answer.error().text().starts_with(refused))
        return answer.error();
    return error;
}

}  // namespace kiv::transfer
