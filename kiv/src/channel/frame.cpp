#include "channel/frame.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "channel/socket.hpp"

namespace kiv::channel {

namespace {

// Enough for handshakes and control messages; a larger frame makes the buffer grow to hold
// many of the largest frames, so that one receive takes in many fragments (measured: the
// receiver spent less time with 1 MiB than with 128 or 256 KiB).
constexpr std::size_t FIRST_BUFFER = 4096;
constexpr std::size_t GROWN_BUFFER = 1024 * 1024;

}  // namespace

Result<void> put_frame_length(std::span<std::uint8_t> frame) {
    const std::size_t body = frame.size() - FRAME_HEADER;
    if (body > MAX_FRAME_BODY) {
        return fail("quadro grande demais");
    }
    frame[0] = static_cast<std::uint8_t>(body >> 8);
    frame[1] = static_cast<std::uint8_t>(body);
    return {};
}

Result<void> write_frame(int fd, std::span<std::uint8_t> frame) {
    if (auto put = put_frame_length(frame); !put) {
        return put;
    }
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

Result<std::span<std::uint8_t>> FrameReader::next(int fd) {
    if (auto got = fill(fd, FRAME_HEADER); !got) {
        return fail(got.error());
    }
    const std::size_t length = std::size_t{buffer_[start_]} << 8 | buffer_[start_ + 1];
    if (auto got = fill(fd, FRAME_HEADER + length); !got) {
        return fail(got.error());
    }
    const auto body = std::span(buffer_).subspan(start_ + FRAME_HEADER, length);
    start_ += FRAME_HEADER + length;
    return body;
}

Result<void> FrameReader::fill(int fd, std::size_t count) {
    if (start_ == end_) {
        start_ = end_ = 0;
    }
    if (buffer_.size() - start_ < count) {
        make_room(count);
    }
    while (end_ - start_ < count) {
        const ssize_t got = ::recv(fd, buffer_.data() + end_, buffer_.size() - end_, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return fail(receive_error());
        }
        if (got == 0) {
            return fail("failed to fill whole buffer");
        }
        end_ += static_cast<std::size_t>(got);
    }
    return {};
}

void FrameReader::make_room(std::size_t count) {
    const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(start_);
    std::copy(first, buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
    end_ -= start_;
    start_ = 0;
    if (buffer_.size() < count) {
        buffer_.resize(count <= FIRST_BUFFER ? FIRST_BUFFER : GROWN_BUFFER);
    }
}

}  // namespace kiv::channel
