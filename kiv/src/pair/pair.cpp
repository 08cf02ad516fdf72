#include "pair/pair.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "channel/channel.hpp"
#include "discovery/discovery.hpp"
#include "events.hpp"
#include "pair/connect.hpp"

namespace kiv::pair {

std::string unexpected_reply(std::string_view variant) {
    return fmt::format("resposta inesperada: {}", variant);
}

Result<Search> mdns_search(const identity::Identity& identity, std::uint16_t port) {
    auto started = discovery::Discovery::start(identity, port, true);
    if (!started)
        return fail(started.error());
    auto discovery = std::make_shared<discovery::Discovery>(std::move(*started));
    auto found = std::move(discovery->receiver());
    return Search{std::move(found), [discovery] { discovery->stop(); }};
}

namespace {

// Stops the search and the connection threads when the pairing ends, whatever the outcome.
struct Release {
    Search& search;
    Rendezvous& rendezvous;
    ~Release() {
        search.stop();
        rendezvous.stop();
    }
};

// Waits for the first channel, watching the cancel flag and the deadline.
Result<ChannelPtr> first_channel(chan::Receiver<ChannelPtr>& queue, const std::atomic<bool>& cancel,
                                 std::chrono::steady_clock::time_point deadline,
                                 const Timing& timing) {
    while (true) {
        if (cancel.load())
            return fail(std::string(CANCELLED));
        if (auto channel = queue.recv_timeout(timing.wait_tick))
            return std::move(*channel);
        if (std::chrono::steady_clock::now() >= deadline)
            return fail(std::string(NOBODY_IN_TIME));
    }
}

// Hello, the code, both answers, and the store, on the channel both sides kept.
Result<identity::Peer> agree(channel::Channel& channel, const identity::Identity& identity,
                             const Confirm& confirm, const Progress& progress,
                             const Timing& timing) {
    auto greeting = channel.hello(identity.name, channel::Role::Pair);
    if (!greeting)
        return fail(greeting.error().text());
    if (greeting->role != channel::Role::Pair)
        return fail(std::string(NOT_PAIRING));
    progress(Step{Step::Found{greeting->name, channel.code()}});
    bool accepted = confirm(Candidate{greeting->name, channel.code(), channel.remote_key()});
    if (auto sent = channel.send(channel::PairConfirm{accepted}); !sent)
        return fail(sent.error().text());
    if (!accepted)
        return fail(std::string(REFUSED_HERE));
    progress(Step{Step::Waiting{greeting->name}});
    channel.set_read_timeout(timing.answer_timeout);
    auto reply = channel.recv_msg();
    if (!reply)
        return fail(reply.error().text());
    auto* answer = std::get_if<channel::PairConfirm>(&*reply);
    if (!answer)
        return fail(unexpected_reply(channel::variant(*reply)));
    if (!answer->ok)
        return fail(std::string(REFUSED_THERE));
    identity::Peer peer{channel.remote_key(), greeting->name, std::nullopt};
    if (auto stored = identity::save_peer(peer); !stored)
        return fail(stored.error().text());
    events::emit(events::Changed{});
    return peer;
}

Result<identity::Peer> run(const identity::Identity& identity, const Confirm& confirm,
                           const Progress& progress, const std::atomic<bool>& cancel,
                           std::chrono::milliseconds timeout, const Options& options) {
    auto listener = bind_listener();
    if (!listener)
        return fail(listener.error().text());
    auto search = options.search(identity, listener->port);
    if (!search)
        return fail(search.error().text());
    progress(Step{Step::Searching{listener->port}});
    auto [sender, queue] = chan::channel<ChannelPtr>();
    auto rendezvous = std::make_shared<Rendezvous>(identity.public_key, std::move(sender));
    Release release{*search, *rendezvous};
    if (auto switched = set_nonblocking(listener->socket.fd()); !switched)
        return fail(switched.error().text());
    const Timing& timing = options.timing;
    if (auto started =
            start_accepting(rendezvous, std::move(listener->socket), identity.private_key, timing);
        !started) {
        return fail(started.error().text());
    }
    if (auto started =
            start_dialling(rendezvous, std::move(search->found), identity.private_key, timing);
        !started) {
        return fail(started.error().text());
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    auto first = first_channel(queue, cancel, deadline, timing);
    if (!first)
        return fail(first.error());
    ChannelPtr channel = choose(std::move(*first), queue, *rendezvous, timing.settle);
    auto outcome = agree(*channel, identity, confirm, progress, timing);
    channel->shutdown();
    return outcome;
}

}  // namespace

Result<identity::Peer> pair_with(const identity::Identity& identity, const Confirm& confirm,
                                 const Progress& progress, const std::atomic<bool>& cancel,
                                 std::chrono::milliseconds timeout, const Options& options) {
    auto outcome = run(identity, confirm, progress, cancel, timeout, options);
    progress(outcome ? Step{Step::Done{outcome->name}}
                     : Step{Step::Failed{outcome.error().text()}});
    return outcome;
}

}  // namespace kiv::pair
