#include "daemon/local_lines.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace kiv::daemon::local {

using channel::system_error;

Result<Endpoint> unix_endpoint(const std::filesystem::path& path) {
    Endpoint endpoint;
    endpoint.address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof(endpoint.address.sun_path))
        return fail(fmt::format("caminho longo demais para o soquete de controle: {}", text));
    std::memcpy(endpoint.address.sun_path, text.c_str(), text.size() + 1);
    endpoint.socket = channel::Socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!endpoint.socket.valid())
        return fail(system_error());
    return endpoint;
}

const sockaddr* Endpoint::raw() const {
    return reinterpret_cast<const sockaddr*>(&address);
}

void set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout - seconds);
    timeval value{static_cast<time_t>(seconds.count()), static_cast<suseconds_t>(micros.count())};
    ::setsockopt(fd, SOL_SOCKET, option, &value, sizeof(value));
}

Result<channel::Socket> dial(const std::filesystem::path& path, int& error_number,
                             std::chrono::milliseconds timeout) {
    auto endpoint = unix_endpoint(path);
    if (!endpoint)
        return std::unexpected(endpoint.error());
    set_timeout(endpoint->socket.fd(), SO_SNDTIMEO, timeout);
    set_timeout(endpoint->socket.fd(), SO_RCVTIMEO, timeout);
    if (::connect(endpoint->socket.fd(), endpoint->raw(), sizeof(endpoint->address)) != 0) {
        error_number = errno;
        return fail(system_error());
    }
    return std::move(endpoint->socket);
}

Result<std::optional<std::string>> read_line(int fd, std::string& buffer, std::size_t max,
                                             std::string_view timed_out) {
    while (true) {
        auto end = buffer.find('\n');
        if (end != std::string::npos) {
            std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            return line;
        }
        if (buffer.size() > max)
            return fail("pedido longo demais");
        char chunk[4096];
        const ssize_t got = ::recv(fd, chunk, sizeof(chunk), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return fail(std::string(timed_out));
        if (got < 0)
            return fail(system_error());
        if (got == 0)
            return buffer.empty() ? std::nullopt : std::optional(std::exchange(buffer, {}));
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

Result<void> write_line(int fd, std::string line) {
    line += '\n';
    return channel::send_all(
        fd, std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
}

}  // namespace kiv::daemon::local
