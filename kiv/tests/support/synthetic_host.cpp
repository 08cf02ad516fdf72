#include "support/synthetic_host.hpp"

#include <gtest/gtest.h>

#include "net/addr.hpp"
#include "net/udp.hpp"
#include "stream/capture.hpp"
#include "stream/send.hpp"
#include "stream/synthetic.hpp"

namespace kiv::test {

using namespace std::chrono_literals;

SyntheticHost::SyntheticHost(std::uint32_t width, std::uint32_t height)
    : width_(width), height_(height) {
    auto bound = net::bind_udp();
    EXPECT_TRUE(bound) << bound.error().text();
    socket_ = std::make_shared<channel::Socket>(std::move(*bound));
    EXPECT_TRUE(net::set_receive_timeout(socket_->fd(), 100ms));
    port_ = net::local_port(socket_->fd()).value_or(0);
}

SyntheticHost::~SyntheticHost() {
    stop();
}

sockaddr_in SyntheticHost::address() const {
    return net::socket_address({127, 0, 0, 1}, port_);
}

void SyntheticHost::start(sockaddr_in viewer, const noise::SecretKey& key) {
    using namespace stream::capture;
    auto [frames_out, frames_in] = chan::channel<stream::EncodedFrame>();
    auto encoder = Encoder::open_software({width_, height_, 30, 4000, true});
    ASSERT_TRUE(encoder) << encoder.error().text();
    Capture::Setup setup{30, 4000, true, {width_, height_}, "tela sintética"};
    auto capture = Capture::run(std::make_unique<SyntheticScreen>(width_, height_),
                                std::move(*encoder), std::move(setup), std::move(frames_out));
    stream::send::TransmitSetup sending{std::move(capture),
                                        std::move(frames_in),
                                        socket_,
                                        viewer,
                                        key,
                                        stream::rate::Bounds{2000, 20000, 4000},
                                        stop_,
                                        "janela"};
    sender_ = std::async(std::launch::async, [setup = std::move(sending)]() mutable {
        (void)stream::send::transmit(std::move(setup));
    });
}

void SyntheticHost::stop() {
    stop_->store(true);
    if (sender_.valid())
        sender_.get();
}

}  // namespace kiv::test
