#include "support/x_relay.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "support/xvfb.hpp"

namespace kiv::test {
namespace {

// A display on TCP listens at this port plus its number; the relay takes the first free one
// from FIRST_NUMBER.
constexpr int X_TCP_PORT = 6000;
constexpr int FIRST_NUMBER = 200, LAST_NUMBER = 5000;
constexpr int POLL_MS = 100;  // how soon a relay thread notices it should stop

std::runtime_error failure(const std::string& what) {
    return std::runtime_error("relay X: " + what);
}

int listen_on_loopback(int& number) {
    for (number = FIRST_NUMBER; number < LAST_NUMBER; ++number) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(std::uint16_t(X_TCP_PORT + number));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd, 8) == 0)
            return fd;
        if (fd >= 0)
            ::close(fd);
    }
    throw failure("nenhuma porta livre");
}

// The server's socket file; -1 when it does not answer.
int connect_to(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::copy(path.begin(), path.end(), address.sun_path);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0)
            return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

std::size_t padded(std::size_t n) {
    return (n + 3) / 4 * 4;
}

// What the client sends, split into its connection set-up and whole requests.
class ClientStream {
  public:
    explicit ClientStream(int cut_opcode) : cut_opcode_(cut_opcode) {}

    // Takes bytes from the client: what may go on to the server, or nothing once the client
    // has begun a request of the extension.
    std::optional<std::string> take(std::string_view bytes) {
        pending_ += bytes;
        std::string ready;
        for (;;) {
            if (set_up_ && !pending_.empty() && byte(0) == cut_opcode_)
                return std::nullopt;
            std::size_t size = next_size();
            if (size == 0 || pending_.size() < size)
                return ready;
            ready += pending_.substr(0, size);
            pending_.erase(0, size);
            set_up_ = true;
        }
    }

  private:
    int byte(std::size_t at) const { return static_cast<unsigned char>(pending_[at]); }
    // The size of the set-up or request that `pending_` begins with; 0 while it cannot be told.
    std::size_t next_size() {
        if (!set_up_) {
            if (pending_.size() < 12)
                return 0;
            big_endian_ = pending_[0] == 'B';
            return 12 + padded(u16(6)) + padded(u16(8));
        }
        if (pending_.size() < 4)
            return 0;
        if (u16(2) != 0)
            return std::size_t(u16(2)) * 4;
        return pending_.size() < 8 ? 0 : std::size_t(u32(4)) * 4;  // a big request
    }
    std::uint32_t u16(std::size_t at) const { return ordered(at, 2); }
    std::uint32_t u32(std::size_t at) const { return ordered(at, 4); }
    std::uint32_t ordered(std::size_t at, std::size_t width) const {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value = value << 8 | std::uint32_t(byte(at + (big_endian_ ? i : width - 1 - i)));
        return value;
    }

    std::string pending_;
    bool set_up_ = false;
    bool big_endian_ = false;
    int cut_opcode_;
};

// Relays one client until either side closes or the client begins the cut request.
void relay(std::stop_token stop, int client, int server, int cut_opcode) {
    ClientStream stream(cut_opcode);
    char buffer[65536];
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    bool open = true;
    while (open && !stop.stop_requested()) {
        if (::poll(fds, 2, POLL_MS) < 0)
            break;
        if (fds[1].revents) {
            ssize_t n = ::read(server, buffer, sizeof buffer);
            open = n > 0 && write_all(client, {buffer, std::size_t(n)});
        }
        if (open && fds[0].revents) {
            ssize_t n = ::read(client, buffer, sizeof buffer);
            auto onward = n > 0 ? stream.take({buffer, std::size_t(n)}) : std::nullopt;
            open = onward && write_all(server, *onward);
        }
    }
    ::close(client);
    ::close(server);
}

}  // namespace

struct CuttingRelay::Impl {
    std::string display;
    int listening = -1;
    std::vector<std::jthread> clients;  // the acceptor's only
    std::jthread acceptor;

    ~Impl() {
        acceptor = {};  // stops and joins it before the clients it started
        clients.clear();
        ::close(listening);
    }
};

CuttingRelay::CuttingRelay(const Xvfb& server, int major_opcode) : impl_(std::make_unique<Impl>()) {
    int number = 0;
    impl_->listening = listen_on_loopback(number);
    impl_->display = "127.0.0.1:" + std::to_string(number);
    std::string socket = "/tmp/.X11-unix/X" + server.display().substr(1);
    impl_->acceptor = std::jthread([this, socket, major_opcode](std::stop_token stop) {
        pollfd waiting{impl_->listening, POLLIN, 0};
        while (!stop.stop_requested()) {
            if (::poll(&waiting, 1, POLL_MS) <= 0)
                continue;
            int client = ::accept4(impl_->listening, nullptr, nullptr, SOCK_CLOEXEC);
            int onward = client >= 0 ? connect_to(socket) : -1;
            if (onward >= 0)
                impl_->clients.emplace_back(relay, client, onward, major_opcode);
            else if (client >= 0)
                ::close(client);
        }
    });
}

CuttingRelay::~CuttingRelay() = default;

const std::string& CuttingRelay::display() const {
    return impl_->display;
}

}  // namespace kiv::test
