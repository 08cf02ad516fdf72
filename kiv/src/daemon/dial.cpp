#include "daemon/dial.hpp"

#include <chrono>

#include <fmt/format.h>

#include "daemon/session.hpp"
#include "net/tcp.hpp"
#include "peers.hpp"
#include "say.hpp"
#include "text.hpp"
#include "thread.hpp"

namespace kiv::daemon {
namespace {

enum class DialFailure { Unreachable, OtherKey };

// The first address of the record that answers with a completed handshake. A device that
// answers with another key ends the attempt: it is not the peer we expected.
std::expected<ChannelRef, DialFailure> reach(const State& state, const discovery::Found& record) {
    for (const auto& address : record.addrs) {
        auto socket = net::dial(address, record.port, state.timing.dial_timeout);
        if (!socket)
            continue;
        auto channel = channel::Channel::handshake(std::move(*socket), state.identity.private_key,
                                                   true, {state.timing.handshake_deadline});
        if (!channel)
            continue;
        if ((*channel)->remote_key() != record.id)
            return std::unexpected(DialFailure::OtherKey);
        return std::move(*channel);
    }
    return std::unexpected(DialFailure::Unreachable);
}

std::string address_list(const discovery::Found& record) {
    std::string list;
    for (const auto& address : record.addrs)
        list += (list.empty() ? "" : ", ") + discovery::to_string(address);
    return "[" + list + "]";
}

void release_dial(State& state, const std::string& id) {
    state.connecting.with([&](Ids& connecting) { connecting.erase(id); });
}

void dial_session(const StateRef& state, const discovery::Found& record) {
    auto channel = reach(*state, record);
    if (!channel) {
        if (channel.error() == DialFailure::OtherKey)
            sayf("{} respondeu com outra chave; conexão descartada",
                 text::escape_control(record.name));
        else
            debugf("não consegui conectar a {} em {}:{}", text::escape_control(record.name),
                   address_list(record), record.port);
        release_dial(*state, record.id);
        return;
    }
    auto greeting = (*channel)->hello(state->identity.name, channel::Role::Daemon);
    if (!greeting || greeting->role != channel::Role::Daemon) {
        (*channel)->shutdown();
        release_dial(*state, record.id);
        return;
    }
    // The session clears the dial guard once it registers.
    serve(state, std::move(*channel), std::move(greeting->name));
}

template <class T>
std::optional<T> lookup(const Guarded<std::map<std::string, T>>& field, const std::string& id) {
    return field.with([&](const auto& map) -> std::optional<T> {
        auto found = map.find(id);
        return found == map.end() ? std::nullopt : std::optional<T>(found->second);
    });
}

bool in_session(const State& state, const std::string& id) {
    return state.sessions.with([&](const auto& sessions) { return sessions.contains(id); });
}

// The peer's record; a peer already in session with us (it dialled) may not have been announced
// to us yet, so its record gets a dial's time to arrive.
std::optional<discovery::Found> record_of(const State& state, const std::string& id) {
    std::optional<discovery::Found> record;
    (void)wait_until([&] { return (record = lookup(state.found, id)) || !in_session(state, id); },
                     state.timing.dial_timeout, std::chrono::milliseconds(20));
    return record;
}

}  // namespace

void consume_discovery(const StateRef& state, chan::Receiver<discovery::Found> records) {
    while (auto record = records.recv())
        note_found(state, *record);
}

void note_found(const StateRef& state, const discovery::Found& record) {
    debugf("visto na rede: {}", discovery::debug_text(record));
    if (record.pairing)
        return;
    state->found.with([&](std::map<std::string, discovery::Found>& found) {
        found.insert_or_assign(record.id, record);
    });
    if (sorts_first(state->own_id(), record.id))
        try_connect(state, record.id);
}

void try_connect(const StateRef& state, const std::string& id) {
    if (!identity::find_peer(id))
        return;
    if (in_session(*state, id))
        return;
    auto record = lookup(state->found, id);
    if (!record)
        return;
    if (!state->connecting.with([&](Ids& connecting) { return connecting.insert(id).second; }))
        return;
    auto started = spawn([state, record = *record] { dial_session(state, record); });
    if (!started) {
        // One peer not dialled this pass is better than a daemon that ends.
        release_dial(*state, id);
        sayf("não consegui conectar a {}: {}", text::escape_control(record->name),
             started.error().text());
    }
}

Result<ChannelRef> connect(const State& state, const std::string& id, channel::Role role) {
    auto record = record_of(state, id);
    if (!record)
        return fail("o dispositivo não está na rede agora");
    auto channel = reach(state, *record);
    if (!channel) {
        return fail(channel.error() == DialFailure::OtherKey
                        ? "o dispositivo respondeu com outra chave"
                        : "não consegui conectar");
    }
    if (auto greeting = (*channel)->hello(state.identity.name, role); !greeting)
        return std::unexpected(greeting.error());
    return std::move(*channel);
}

}  // namespace kiv::daemon
