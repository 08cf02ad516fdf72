// Frames of the peer protocol: a 2-byte big-endian length, then that many bytes. A frame goes to
// the socket as one buffer, length and body together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "error.hpp"

namespace kiv::channel {

inline constexpr std::size_t FRAME_HEADER = 2;
inline constexpr std::size_t MAX_FRAME_BODY = 65535;

// Sends `frame`, whose first FRAME_HEADER bytes are filled here with the length of the rest.
// A body longer than MAX_FRAME_BODY fails with "quadro grande demais" and sends nothing.
Result<void> write_frame(int fd, std::span<std::uint8_t> frame);
// Reads one frame's body into `body` (which holds MAX_FRAME_BODY bytes); returns its length.
Result<std::size_t> read_frame(int fd, std::span<std::uint8_t, MAX_FRAME_BODY> body);

}  // namespace kiv::channel
