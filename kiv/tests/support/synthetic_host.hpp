// The host side of a stream for viewer tests: the synthetic screen through the capture's own
// encoder and the real sender, sealed datagrams over loopback UDP to one viewer address.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "channel/socket.hpp"
#include "error.hpp"
#include "noise/crypto.hpp"
#include "stream/synthetic.hpp"

namespace kiv::test {

class SyntheticHost {
  public:
    // Binds the host's UDP socket; nothing is sent before start.
    explicit SyntheticHost(std::uint32_t width = 640, std::uint32_t height = 360);
    ~SyntheticHost();
    SyntheticHost(const SyntheticHost&) = delete;
    SyntheticHost& operator=(const SyntheticHost&) = delete;

    std::uint16_t port() const { return port_; }
    // 127.0.0.1 and the port.
    sockaddr_in address() const;
    // Streams H.264 at 30 frames per second to the viewer until stop.
    void start(sockaddr_in viewer, const noise::SecretKey& key);
    // Ends the stream and waits for the sender; why it ended (its error's text for a failure;
    // nothing when it never started). A host that gave up on a silent viewer says so here.
    std::string stop();

  private:
    std::uint32_t width_, height_;
    std::shared_ptr<channel::Socket> socket_;
    std::uint16_t port_ = 0;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::future<Result<std::string>> sender_;
};

// The synthetic screen's stamp in a window snapshot (a PNG file): the letterboxed picture of
// width × height sampled back to its own size; nothing when the file or the stamp is unreadable.
std::optional<stream::capture::Stamp> stamp_in_snapshot(const std::filesystem::path& file,
                                                        std::uint32_t width, std::uint32_t height);

}  // namespace kiv::test
