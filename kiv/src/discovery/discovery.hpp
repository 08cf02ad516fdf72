// Discovery: devices find each other on the local network with mDNS service discovery. Each
// running device advertises "_kiv._tcp" with its identifier, name, pairing state and operating
// system, on the port where it accepts peer channels, and browses for the same type; every
// resolved advertisement of another device arrives as a `Found` record on a FIFO queue.
// Each Discovery owns its own responder, so the daemon's and a pairing's run side by side.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "chan.hpp"
#include "discovery/found.hpp"
#include "discovery/responder.hpp"
#include "error.hpp"

namespace kiv::discovery {

inline constexpr std::string_view SERVICE_TYPE = "_kiv._tcp";
inline constexpr std::string_view OS = "linux";

// What `start` advertises for a device: instance "run-{short id}" or "pair-{short id}", host
// "kiv-{short id}.local", the port, TXT "id", "name", "pair" ("1" or "0"), "os", in that order.
Advert advert_for(std::string_view public_key, std::string_view name, std::uint16_t port,
                  bool pairing);

// Anything that carries a device's name and public key text (the device identity).
template <class T>
concept DeviceIdentity = requires(const T& identity) {
    { identity.public_key } -> std::convertible_to<std::string_view>;
    { identity.name } -> std::convertible_to<std::string_view>;
};

class Discovery {
  public:
    // Advertises this device in run or pairing mode and browses, leaving itself out.
    template <DeviceIdentity Identity>
    static Result<Discovery> start(const Identity& identity, std::uint16_t port, bool pairing) {
        return advertise_and_browse(identity.public_key, identity.name, port, pairing);
    }

    // Browses without advertising and without leaving this device out.
    static Result<Discovery> browse_only();

    // Withdraws the advertisement, if any, and shuts the responder down. Afterwards the queue
    // reports that it is closed once it is empty. Safe to call more than once.
    void stop();

    // Records in the order they were found; move it to the consuming thread.
    chan::Receiver<Found>& receiver() { return receiver_; }

    // The advertised service's full name; none for browse-only discovery.
    const std::optional<std::string>& service_name() const { return service_name_; }

    Discovery(Discovery&&) noexcept = default;
    Discovery& operator=(Discovery&& other) noexcept;
    ~Discovery();

  private:
    Discovery(std::optional<std::string> service_name, std::unique_ptr<Responder> responder,
              chan::Receiver<Found> receiver);
    static Result<Discovery> advertise_and_browse(std::string_view public_key,
                                                  std::string_view name, std::uint16_t port,
                                                  bool pairing);

    std::optional<std::string> service_name_;
    std::unique_ptr<Responder> responder_;
    chan::Receiver<Found> receiver_;
};

// Starts browsing on the responder and the thread that turns resolutions into Found records;
// returns the receiving end of their queue.
Result<chan::Receiver<Found>> browse(Responder& responder, std::optional<std::string> own_id);

}  // namespace kiv::discovery
