#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "channel/channel.hpp"
#include "discovery/discovery.hpp"
#include "net/tcp.hpp"
#include "peers.hpp"
#include "transfer/transfer.hpp"

namespace kiv::transfer {
namespace {

constexpr std::chrono::seconds LOOK_FOR{6};
constexpr std::chrono::seconds DIAL_TIMEOUT{3};

std::string lower(std::string_view text) {
    std::string result(text);
    std::ranges::transform(result, result.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

bool wanted(const discovery::Found& record, const std::vector<identity::Peer>& paired,
            const std::optional<std::string>& filter) {
    if (record.pairing)
        return false;
    if (std::ranges::none_of(paired, [&](const auto& peer) { return peer.id == record.id; }))
        return false;
    return !filter || lower(record.name).find(lower(*filter)) != std::string::npos;
}

// The first matching record that arrives within the time allowed.
std::optional<discovery::Found> look_for(discovery::Discovery& discovery,
                                         const std::vector<identity::Peer>& paired,
                                         const std::optional<std::string>& filter) {
    auto deadline = std::chrono::steady_clock::now() + LOOK_FOR;
    while (true) {
        auto record = discovery.receiver().recv_deadline(deadline);
        if (!record)
            return std::nullopt;
        if (wanted(*record, paired, filter))
            return std::move(*record);
    }
}

}  // namespace

Result<Opened> open(const identity::Identity& identity, const std::optional<std::string>& filter,
                    channel::Role role) {
    auto paired = identity::load_peers();
    if (paired.empty())
        return fail("nenhum dispositivo pareado; rode `kiv pair` primeiro");
    auto discovery = discovery::Discovery::browse_only();
    if (!discovery)
        return std::unexpected(discovery.error());
    auto record = look_for(*discovery, paired, filter);
    discovery->stop();
    if (!record)
        return fail("nenhum dispositivo pareado encontrado na rede (ele está rodando `kiv run`?)");
    for (const auto& address : record->addrs) {
        auto socket = net::dial(address, record->port, DIAL_TIMEOUT);
        if (!socket)
            continue;
        auto channel = channel::Channel::handshake(std::move(*socket), identity.private_key, true);
        if (!channel)
            continue;
        if ((*channel)->remote_key() != record->id)
            return fail("o dispositivo que respondeu não é o pareado; operação cancelada");
        if (auto greeting = (*channel)->hello(identity.name, role); !greeting)
            return std::unexpected(greeting.error());
        return Opened{std::move(*channel), std::move(*record)};
    }
    return fail(fmt::format("não consegui conectar a {}", record->name));
}

}  // namespace kiv::transfer
