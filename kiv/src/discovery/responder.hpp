// This process's own mDNS / DNS-SD responder and browser, one per discovery, on avahi-core
// embedded in the process: no daemon, no D-Bus. It publishes its own address records for the
// advertised host name (no reverse records), so it coexists with a system responder and with
// other responders on the same addresses.
//
// The environment variable KIV_MDNS_INTERFACES (interface names separated by commas) limits
// every packet to those interfaces; tests set it so mDNS stays on their own links.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chan.hpp"
#include "discovery/found.hpp"
#include "error.hpp"

namespace kiv::discovery {

// A service to advertise: instance name, host name (".local" included), port, TXT entries.
struct Advert {
    std::string instance;
    std::string host;
    std::uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> txt;
};

// The interfaces named by KIV_MDNS_INTERFACES: nothing when unset (every interface), an error
// when it is set but names none.
Result<std::optional<std::vector<std::string>>> interface_allow_list();

class Responder {
  public:
    // A responder on UDP port 5353, running on its own thread.
    static Result<std::unique_ptr<Responder>> create();
    ~Responder();  // shuts down: withdraws what is advertised and closes the browse stream
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    // Advertises the service with address records for its host; returns the service's full
    // name ("{instance}.{type}.local").
    Result<std::string> advertise(std::string_view type, const Advert& advert);

    // Browses `type`; every resolution arrives on the returned stream, which closes when the
    // responder shuts down.
    Result<chan::Receiver<Resolved>> browse(std::string_view type);

    // Withdraws the advertised service (goodbye packets go out at once).
    void withdraw();

  private:
    struct Impl;
    explicit Responder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kiv::discovery
