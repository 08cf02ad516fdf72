// Pairing: two devices come to trust each other's static keys. Each advertises itself in pairing
// mode on a temporary port, looks for others in pairing mode, and the first encrypted channel
// either side opens is used; both users compare the six-digit code derived from the handshake,
// the answers are exchanged, and when both accepted each side stores the other in the peer store.
// The code is the only authentication: no key is checked before the users compare it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "chan.hpp"
#include "discovery/found.hpp"
#include "error.hpp"
#include "identity.hpp"
#include "pair/step.hpp"
#include "pair/timing.hpp"
#include "peers.hpp"

namespace kiv::pair {

inline constexpr std::string_view CANCELLED = "pareamento cancelado";
inline constexpr std::string_view NOBODY_IN_TIME =
    "nenhum dispositivo em modo de pareamento apareceu a tempo";
inline constexpr std::string_view NOT_PAIRING =
    "o outro dispositivo não está em modo de pareamento";
inline constexpr std::string_view REFUSED_HERE = "pareamento recusado aqui";
inline constexpr std::string_view REFUSED_THERE = "o outro dispositivo recusou o pareamento";
// "resposta inesperada: {}" with the variant name of the message that came instead.
std::string unexpected_reply(std::string_view variant);

// The default time-out of a search, as the application shell uses it.
inline constexpr std::chrono::seconds SEARCH_TIMEOUT{300};

// What the user is asked to confirm: the other device's name, the code both screens show, and
// the other device's identifier (its first 8 characters tell devices with equal names apart).
struct Candidate {
    std::string name;
    std::string code;
    std::string id;
};

// Called once; true accepts. It may block as long as the user takes.
using Confirm = std::function<bool(const Candidate&)>;
// Called with each step, on the thread that called pair_with.
using Progress = std::function<void(const Step&)>;

// The advertisement and browsing of one pairing: found devices arrive on `found`; `stop`
// withdraws the advertisement and closes `found` (calling it again does nothing).
struct Search {
    chan::Receiver<discovery::Found> found;
    std::function<void()> stop;
};
using StartSearch =
    std::function<Result<Search>(const identity::Identity& identity, std::uint16_t port)>;

// mDNS discovery in pairing mode.
Result<Search> mdns_search(const identity::Identity& identity, std::uint16_t port);

struct Options {
    Timing timing;
    StartSearch search = mdns_search;
};

// Runs one pairing on the calling thread and returns the stored peer (identifier, name, no
// operating system) or the error that ended it. `timeout` bounds the search for another device;
// `cancel` is read only during that search. Step::Done or Step::Failed has been reported before
// the call returns.
Result<identity::Peer> pair_with(const identity::Identity& identity, const Confirm& confirm,
                                 const Progress& progress, const std::atomic<bool>& cancel,
                                 std::chrono::milliseconds timeout, const Options& options = {});

}  // namespace kiv::pair
