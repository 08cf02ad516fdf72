#include "kde/connection.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>
#include <wayland-client.h>

namespace kiv::kde {
Connection::Connection(wl_display* display) : display_(display) {}

Result<std::unique_ptr<Connection>> Connection::open(std::optional<std::string> display) {
    if (!display) {
        const char* named = std::getenv("WAYLAND_DISPLAY");
        if (!named || !*named)
            return fail("não há sessão Wayland (WAYLAND_DISPLAY)");
        display = named;
    }
    wl_display* connected = wl_display_connect(display->c_str());
    if (!connected)
        return fail(
            fmt::format("não consegui conectar ao compositor Wayland: {}", errno_text(errno)));
    std::unique_ptr<Connection> connection(new Connection(connected));
    static const wl_registry_listener listener{&Connection::on_global,
                                               &Connection::on_global_remove};
    connection->registry_ = wl_display_get_registry(connected);
    wl_registry_add_listener(connection->registry_, &listener, connection.get());
    if (!connection->roundtrip())
        return fail("o compositor Wayland não respondeu");
    return connection;
}

Connection::~Connection() {
    if (registry_)
        wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
}

std::optional<Global> Connection::global(std::string_view interface) const {
    for (const auto& [name, global] : globals_)
        if (global.interface == interface)
            return global;
    return std::nullopt;
}

bool Connection::is_kwin() const {
    return global("org_kde_plasma_shell").has_value();
}

void* Connection::bind(const Global& global, const wl_interface& interface,
                       std::uint32_t version) const {
    return wl_registry_bind(registry_, global.name, &interface, std::min(version, global.version));
}

std::uint64_t Connection::listen(GlobalListener listener) {
    listeners_.emplace(next_listener_, std::move(listener));
    return next_listener_++;
}

void Connection::unlisten(std::uint64_t id) {
    listeners_.erase(id);
}

int Connection::fd() const {
    return wl_display_get_fd(display_);
}

bool Connection::flush() {
    while (wl_display_flush(display_) < 0) {
        if (errno != EAGAIN)
            return false;
        // The socket is full: wait until the compositor has read some of it.
        pollfd out{fd(), POLLOUT, 0};
        if (::poll(&out, 1, 1000) <= 0)
            return false;
    }
    return !lost();
}

bool Connection::dispatch() {
    while (wl_display_prepare_read(display_) != 0)
        if (wl_display_dispatch_pending(display_) < 0)
            return false;
    if (!flush()) {
        wl_display_cancel_read(display_);
        return false;
    }
    pollfd in{fd(), POLLIN, 0};
    if (::poll(&in, 1, 0) > 0) {
        if (wl_display_read_events(display_) < 0)
            return false;
    } else {
        wl_display_cancel_read(display_);
    }
    return wl_display_dispatch_pending(display_) >= 0;
}

bool Connection::roundtrip() {
    return wl_display_roundtrip(display_) >= 0;
}

bool Connection::lost() const {
    return wl_display_get_error(display_) != 0;
}

void Connection::on_global(void* self, wl_registry*, std::uint32_t name, const char* interface,
                           std::uint32_t version) {
    auto* connection = static_cast<Connection*>(self);
    const Global& global = connection->globals_[name] = Global{name, interface, version};
    for (const auto& [id, listener] : connection->listeners_)
        listener(global, true);
}

void Connection::on_global_remove(void* self, wl_registry*, std::uint32_t name) {
    auto* connection = static_cast<Connection*>(self);
    auto found = connection->globals_.find(name);
    if (found == connection->globals_.end())
        return;
    Global global = std::move(found->second);
    connection->globals_.erase(found);
    for (const auto& [id, listener] : connection->listeners_)
        listener(global, false);
}

}  // namespace kiv::kde
