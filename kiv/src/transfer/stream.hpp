// How one file's bytes travel, for single files and for the items of copied and dragged sets:
// raw byte strings of at most CHUNK bytes, then FileEnd with the lower-case hexadecimal SHA-256 of
// all of them; the receiver checks the count and the digest. On both sides a large item is hashed
// (and, when received, stored) on a thread of its own fed through a bounded queue, so that this
// work overlaps the channel's; the pieces' buffers are reused.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "error.hpp"

namespace kiv::channel {
class Channel;
}

namespace kiv::transfer {

// The largest raw byte string of a file.
inline constexpr std::size_t CHUNK = 60000;

// A descriptor closed when it goes out of scope.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// Writes every byte (an interrupted write is repeated; a write that accepts nothing fails with
// "failed to write whole buffer").
Result<void> write_all(int fd, std::span<const std::uint8_t> bytes);

// Where the bytes of one item go as they arrive, in order; for a large item on another thread,
// done with before receive_item returns.
using Sink = std::function<Result<void>(std::span<const std::uint8_t>)>;

// Reads one item of `size` bytes up to its FileEnd, handing each raw byte string to `sink`.
// Fails on more bytes than announced, on a FileEnd after fewer ("{what} incompleto: {} de {}
// bytes"), on a digest that differs, on any other control message and on a channel error.
Result<void> receive_item(channel::Channel& channel, std::uint64_t size, const Sink& sink,
                          std::string_view what);

// Reads the rest of `fd` in pieces of at most CHUNK bytes, handing each to `send`; gives the
// digest of all pieces for FileEnd. `keep_going`, asked before every piece, can stop with its
// error. A read error is the system's.
Result<std::string> send_pieces(int fd, const Sink& send,
                                const std::function<Result<void>()>& keep_going = {});

// The receiver's FileAck: its detail, or its refusal as `refused` followed by the detail.
Result<std::string> await_ack(channel::Channel& channel, std::string_view refused);
// Why a send failed: a receiver that refused answered before it hung up, and its reason beats
// the broken connection's `error`.
Error refusal_or(channel::Channel& channel, Error error, std::string_view refused);

}  // namespace kiv::transfer
