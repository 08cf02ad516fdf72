#include "discovery/discovery.hpp"

#include <fmt/format.h>

#include "thread.hpp"

namespace kiv::discovery {

Advert advert_for(std::string_view public_key, std::string_view name, std::uint16_t port,
                  bool pairing) {
    std::string_view short_id = public_key.substr(0, 8);
    return Advert{
        .instance = fmt::format("{}-{}", pairing ? "pair" : "run", short_id),
        .host = fmt::format("kiv-{}.local", short_id),
        .port = port,
        .txt = {{"id", std::string(public_key)},
                {"name", std::string(name)},
                {"pair", pairing ? "1" : "0"},
                {"os", std::string(OS)}},
    };
}

Result<chan::Receiver<Found>> browse(Responder& responder, std::optional<std::string> own_id) {
    auto resolutions = responder.browse(SERVICE_TYPE);
    if (!resolutions)
        return std::unexpected(resolutions.error());
    auto [sender, receiver] = chan::channel<Found>();
    // std::function needs a copyable body, the receiving end is not: share it.
    auto from = std::make_shared<chan::Receiver<Resolved>>(std::move(*resolutions));
    auto spawned = spawn([from, to = std::move(sender), own = std::move(own_id)] {
        while (auto resolved = from->recv()) {
            if (auto found = found_from(*resolved, own))
                to.send(std::move(*found));  // a gone receiver drops the record; go on
        }
    });
    if (!spawned)
        return std::unexpected(spawned.error());
    return std::move(receiver);
}

Discovery::Discovery(std::optional<std::string> service_name, std::unique_ptr<Responder> responder,
                     chan::Receiver<Found> receiver)
    : service_name_(std::move(service_name)),
      responder_(std::move(responder)),
      receiver_(std::move(receiver)) {}

Result<Discovery> Discovery::advertise_and_browse(std::string_view public_key,
                                                  std::string_view name, std::uint16_t port,
                                                  bool pairing) {
    auto responder = Responder::create();
    if (!responder)
        return std::unexpected(responder.error());
    auto service =
        (*responder)->advertise(SERVICE_TYPE, advert_for(public_key, name, port, pairing));
    if (!service)
        return std::unexpected(service.error());
    auto receiver = browse(**responder, std::string(public_key));
    if (!receiver)
        return std::unexpected(receiver.error());
    return Discovery(std::move(*service), std::move(*responder), std::move(*receiver));
}

Result<Discovery> Discovery::browse_only() {
    auto responder = Responder::create();
    if (!responder)
        return std::unexpected(responder.error());
    auto receiver = browse(**responder, std::nullopt);
    if (!receiver)
        return std::unexpected(receiver.error());
    return Discovery(std::nullopt, std::move(*responder), std::move(*receiver));
}

void Discovery::stop() {
    if (!responder_)
        return;
    if (service_name_)
        responder_->withdraw();
    responder_.reset();
}

Discovery& Discovery::operator=(Discovery&& other) noexcept {
    if (this != &other) {
        stop();
        service_name_ = std::move(other.service_name_);
        responder_ = std::move(other.responder_);
        receiver_ = std::move(other.receiver_);
    }
    return *this;
}

Discovery::~Discovery() {
    stop();
}

}  // namespace kiv::discovery
