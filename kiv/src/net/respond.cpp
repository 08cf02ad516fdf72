#include "respond.hpp"

#include <thread>

#include "net/endpoint.hpp"
#include "net/link_info.hpp"
#include "say.hpp"
#include "text.hpp"

namespace kiv::net {
namespace {

constexpr int OPENING_DATAGRAMS = 3;

struct Session {
    channel::Channel& channel;
    Endpoint& endpoint;
    Ipv4 peer;
    sockaddr_in peer_udp;
};

Result<channel::Msg> receive_message(channel::Channel& channel) {
    auto incoming = channel.recv();
    if (!incoming)
        return fail(incoming.error());
    if (auto* msg = std::get_if<channel::Msg>(&*incoming))
        return std::move(*msg);
    return fail("esperava mensagem de controle");
}

// Local when the peer is this machine itself; the route's interface otherwise.
Result<channel::LinkInfo> describe_link(channel::Channel& channel, const Ipv4& peer) {
    auto local = channel.local_ip();
    if (!local)
        return fail(local.error());
    auto local_v4 = v4(*local);
    if ((local_v4 && *local_v4 == peer) || is_loopback(ip_addr(peer)))
        return bare_link(channel::LinkKind::Local);
    return link_info(ip_addr(peer));
}

Result<void> report_stats(Session& session, std::uint32_t id) {
    std::this_thread::sleep_for(STATS_DELAY);
    auto stats = session.endpoint.record.with([](const Record& r) { return r.stats(); });
    return session.channel.send(channel::ProbeStats{id, stats});
}

Result<void> train(Session& session, const channel::ProbeTrain& request) {
    if (request.from_initiator) {
        session.endpoint.record.with([&](Record& r) { r.start_train(request.id); });
        return session.channel.send(channel::ProbeGo{request.id});
    }
    auto sent = session.endpoint.send_train(session.peer_udp, request.id, request.kbps, request.ms);
    return session.channel.send(channel::ProbeSent{request.id, sent});
}

Result<void> exchange(Session& session) {
    auto link = describe_link(session.channel, session.peer);
    if (!link)
        return fail(link.error());
    auto port = session.endpoint.port();
    if (!port)
        return fail(port.error());
    if (auto sent = session.channel.send(channel::ProbeReady{*port, *link}); !sent)
        return sent;
    for (int i = 0; i < OPENING_DATAGRAMS; ++i)
        session.endpoint.send_datagram(session.peer_udp, Kind::Opening, 0, 0, SMALL_DATAGRAM);
    while (true) {
        auto msg = receive_message(session.channel);
        if (!msg)
            return fail(msg.error());
        if (std::holds_alternative<channel::Ping>(*msg) ||
            std::holds_alternative<channel::Unknown>(*msg))
            continue;
        if (std::holds_alternative<channel::ProbeBye>(*msg))
            return {};
        Result<void> done;
        if (auto* request = std::get_if<channel::ProbeTrain>(&*msg))
            done = train(session, *request);
        else if (auto* sent = std::get_if<channel::ProbeSent>(&*msg))
            done = report_stats(session, sent->id);
        else
            return fail(fmt::format("mensagem inesperada na medição: {}", channel::variant(*msg)));
        if (!done)
            return done;
    }
}

struct Hello {
    Token token;
    sockaddr_in peer_udp;
};

Result<Hello> await_hello(channel::Channel& channel) {
    auto msg = receive_message(channel);
    if (!msg)
        return fail(msg.error());
    auto* hello = std::get_if<channel::ProbeHello>(&*msg);
    if (!hello)
        return fail(fmt::format("esperava ProbeHello, veio {}", channel::variant(*msg)));
    auto token = parse_token(hello->token);
    if (!token)
        return fail("segredo de medição inválido");
    auto peer = datagram_address(channel, hello->udp_port);
    if (!peer)
        return fail(peer.error());
    return Hello{*token, *peer};
}

}  // namespace

Result<void> respond(channel::Channel& channel, std::string_view peer_name,
                     std::chrono::milliseconds silence) {
    channel.set_read_timeout(silence);
    auto hello = await_hello(channel);
    if (!hello)
        return fail(hello.error());
    auto name = text::escape_control(peer_name);
    sayf("medindo a rede com {}...", name);
    Ipv4 peer = ip_of(hello->peer_udp);
    auto endpoint = Endpoint::open(hello->token, peer);
    if (!endpoint)
        return fail(endpoint.error());
    auto listener = (*endpoint)->start_listening(*endpoint);
    Session session{channel, **endpoint, peer, hello->peer_udp};
    auto result = exchange(session);
    (*endpoint)->stop();
    listener.join();
    sayf("medição com {} encerrada", name);
    return result;
}

}  // namespace kiv::net
