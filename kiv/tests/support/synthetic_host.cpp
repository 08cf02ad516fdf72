#include "support/synthetic_host.hpp"

#include <gtest/gtest.h>

#include "net/addr.hpp"
#include "net/udp.hpp"
#include "png/png.hpp"
#include "stream/capture.hpp"
#include "stream/send.hpp"
#include "stream/synthetic.hpp"
#include "support/support.hpp"
#include "view/loop.hpp"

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
        return stream::send::transmit(std::move(setup));
    });
}

std::string SyntheticHost::stop() {
    stop_->store(true);
    if (!sender_.valid())
        return {};
    auto ended = sender_.get();
    return ended ? *ended : ended.error().text();
}

std::optional<stream::capture::Stamp> stamp_in_snapshot(const std::filesystem::path& file,
                                                        std::uint32_t width, std::uint32_t height) {
    const auto bytes = read_file(file);
    auto picture = png::decode(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 1u << 28);
    if (!picture)
        return std::nullopt;
    const auto area =
        view::letterbox(static_cast<int>(picture->width), static_cast<int>(picture->height),
                        view::PixelSize{width, height});
    std::vector<std::uint8_t> luma(std::size_t{width} * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const auto px = static_cast<std::size_t>(area.x + (x * 2 + 1) * area.w / (2 * width));
            const auto py = static_cast<std::size_t>(area.y + (y * 2 + 1) * area.h / (2 * height));
            const auto* rgba = &picture->rgba[(py * picture->width + px) * 4];
            luma[std::size_t{y} * width + x] =
                static_cast<std::uint8_t>((299 * rgba[0] + 587 * rgba[1] + 114 * rgba[2]) / 1000);
        }
    return stream::capture::read_stamp(luma.data(), width, width, height);
}

}  // namespace kiv::test
