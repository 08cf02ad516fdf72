#include "channel/frame.hpp"

#include "channel/socket.hpp"

namespace kiv::channel {

Result<void> write_frame(int fd, std::span<std::uint8_t> frame) {
    const std::size_t body = frame.size() - FRAME_HEADER;
    if (body > MAX_FRAME_BODY) {
        return fail("quadro grande demais");
    }
    frame[0] = static_cast<std::uint8_t>(body >> 8);
    frame[1] = static_cast<std::uint8_t>(body);
    return send_all(fd, frame);
}

Result<std::size_t> read_frame(int fd, std::span<std::uint8_t, MAX_FRAME_BODY> body) {
    std::uint8_t header[FRAME_HEADER];
    if (auto read = recv_exact(fd, header); !read) {
        return fail(read.error());
    }
    const std::size_t length = std::size_t{header[0]} << 8 | header[1];
    if (auto read = recv_exact(fd, body.first(length)); !read) {
        return fail(read.error());
    }
    return length;
}

}  // namespace kiv::channel
