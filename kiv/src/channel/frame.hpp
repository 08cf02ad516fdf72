// Frames of the peer protocol: a 2-byte big-endian length, then that many bytes. A frame goes to
// the socket as one buffer, length and body together; frames come in through a buffer of the
// reader's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "error.hpp"

namespace kiv::channel {

inline constexpr std::size_t FRAME_HEADER = 2;
inline constexpr std::size_t MAX_FRAME_BODY = 65535;

// Fills the first FRAME_HEADER bytes of `frame` with the length of the rest. A body longer than
// MAX_FRAME_BODY fails with "quadro grande demais" and changes nothing.
Result<void> put_frame_length(std::span<std::uint8_t> frame);
// Sends `frame`, its length filled in as put_frame_length does; a body too long sends nothing.
Result<void> write_frame(int fd, std::span<std::uint8_t> frame);
// Reads one frame's body into `body` (which holds MAX_FRAME_BODY bytes); returns its length.
Result<std::size_t> read_frame(int fd, std::span<std::uint8_t, MAX_FRAME_BODY> body);

// Reads frames through a buffer of its own, so that one `recv` takes in as many frames as have
// arrived and fit, instead of two calls per frame. The buffer starts small and grows once to
// hold several of the largest frames. Bytes of a frame cut short by a time-out stay buffered,
// so a later call goes on with that frame.
class FrameReader {
  public:
    // The next frame's body, valid until the next call; the caller may overwrite it (to open
    // it in place).
    Result<std::span<std::uint8_t>> next(int fd);

  private:
    // Receives until at least `count` bytes from start_ on are buffered.
    Result<void> fill(int fd, std::size_t count);
    // Makes room for `count` bytes from start_ on: moves what is buffered to the front, and
    // grows the buffer when even that is too small.
    void make_room(std::size_t count);

    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;  // the first byte not yet handed out
    std::size_t end_ = 0;    // one past the last byte received
};

}  // namespace kiv::channel
