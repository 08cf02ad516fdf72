// The connection side of one pairing: the accept thread on the temporary listener, the dial
// thread fed by discovery, and the rendezvous where their finished channels meet the pairing's
// own thread. Every channel opened before the pairing settles on one is handed over; the
// pairing's thread picks the one it keeps (see choose), so that two devices that connected to
// each other twice at once both keep the same connection.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "chan.hpp"
#include "channel/channel.hpp"
#include "channel/socket.hpp"
#include "discovery/found.hpp"
#include "error.hpp"
#include "pair/timing.hpp"

namespace kiv::pair {

using ChannelPtr = std::shared_ptr<channel::Channel>;

// True when `a` sorts before `b`: byte by byte, then by length.
bool sorts_first(std::string_view a, std::string_view b);

// Whether the channel was dialled by whichever of its two devices has the smaller identifier;
// of two connections between the same two devices, both keep that one.
bool dialled_by_smaller(std::string_view own_id, const channel::Channel& channel);

class Rendezvous {
  public:
    Rendezvous(std::string own_id, chan::Sender<ChannelPtr> queue);

    // Set once the pairing's thread has taken a channel: nobody starts a new dial after that.
    bool won() const { return won_.load(); }
    void claim() { won_.store(true); }
    // Set once the pairing's thread has chosen its channel: every later channel is closed, and
    // the accept thread ends.
    bool settled() const { return settled_.load(); }
    void settle();
    // Set when the pairing ends, whatever the outcome.
    bool stopped() const { return stopped_.load(); }
    void stop();

    // Hands a finished channel to the pairing's thread, or closes it when that has settled.
    void offer(ChannelPtr channel);

    // Accepted connections in handshake: a slot is taken before one starts, within the bound.
    bool take_handshake_slot();
    void release_handshake_slot();

    const std::string& own_id() const { return own_id_; }

  private:
    const std::string own_id_;
    std::atomic<bool> won_{false};
    std::atomic<bool> settled_{false};
    std::atomic<bool> stopped_{false};
    std::atomic<std::size_t> handshakes_{0};
    std::mutex lock_;  // guards queue_ against a send after settle
    chan::Sender<ChannelPtr> queue_;
};

// After the first channel was taken: when it was dialled by the device that sorts later, waits
// up to `settle` for the same device's other connection and keeps that one instead. Settles the
// rendezvous and closes every other channel handed over.
ChannelPtr choose(ChannelPtr first, chan::Receiver<ChannelPtr>& queue, Rendezvous& rendezvous,
                  std::chrono::milliseconds settle);

// A TCP listener on 0.0.0.0 with a port the system chose.
struct Listener {
    channel::Socket socket;
    std::uint16_t port = 0;
};
Result<Listener> bind_listener();
Result<void> set_nonblocking(int fd);

// Starts the detached accept thread, which owns the listener and closes it when it ends.
Result<void> start_accepting(std::shared_ptr<Rendezvous> rendezvous, channel::Socket listener,
                             std::string private_key, const Timing& timing);

// Starts the detached dial thread, which owns discovery's queue of found devices.
Result<void> start_dialling(std::shared_ptr<Rendezvous> rendezvous,
                            chan::Receiver<discovery::Found> found, std::string private_key,
                            const Timing& timing);

}  // namespace kiv::pair
