// Copied sets over a loopback channel pair: a 3840×2160 screenshot-like picture through PNG
// encoding, send, receive and decoding (per stage, with our fast setting and with libpng's
// default), and 2000 files of 4 KiB against one 8 MiB file.
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include "channel/channel.hpp"
#include "clipsync/clipsync.hpp"
#include "file.hpp"
#include "hex.hpp"
#include "noise/noise.hpp"
#include "png/png.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using kiv::channel::Channel;
using Pair = std::pair<std::shared_ptr<Channel>, std::shared_ptr<Channel>>;

[[noreturn]] void give_up(const std::string& why) {
    fmt::print(stderr, "bench_clipsync: {}\n", why);
    std::exit(1);
}

template <class T>
T checked(kiv::Result<T> result) {
    if (!result)
        give_up(result.error().text());
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Pair open_pair() {
    auto key = [] {
        return kiv::hex::encode(checked(kiv::noise::generate_keypair()).private_key.view());
    };
    auto [dialled, accepted] = checked(kiv::channel::loopback_pair());
    auto accepting = std::async(std::launch::async, [&, socket = std::move(accepted)]() mutable {
        return Channel::handshake(std::move(socket), key(), false);
    });
    auto dialler = checked(Channel::handshake(std::move(dialled), key(), true));
    return {dialler, checked(accepting.get())};
}

// A desktop-like picture: flat panels, gradients and a band of text-like noise.
kiv::clipboard::Image screenshot() {
    kiv::clipboard::Image image{3840, 2160, std::vector<std::uint8_t>(3840u * 2160u * 4u)};
    std::uint32_t noise = 12345;
    for (std::size_t y = 0; y < image.height; ++y) {
        for (std::size_t x = 0; x < image.width; ++x) {
            auto* pixel = &image.rgba[(y * image.width + x) * 4];
            bool text = y % 40 < 14 && x % 600 < 420 && y > 200;
            noise = noise * 1664525u + 1013904223u;
            std::uint8_t shade = text ? static_cast<std::uint8_t>(noise >> 24) : 0;
            pixel[0] = text ? shade : static_cast<std::uint8_t>(40 + y / 20);
            pixel[1] = text ? shade : static_cast<std::uint8_t>(x < 300 ? 60 : 230);
            pixel[2] = text ? shade : static_cast<std::uint8_t>(x < 300 ? 90 : 235);
            pixel[3] = 255;
        }
    }
    return image;
}

struct Stages {
    double encode = 0, transfer = 0, decode = 0;
    std::size_t png_bytes = 0;
};

Stages picture_path(const kiv::clipboard::Image& image, int level) {
    Stages stages;
    auto start = Clock::now();
    auto png = checked(kiv::png::encode(image.width, image.height, image.rgba, level));
    stages.encode = ms_since(start);
    stages.png_bytes = png.size();
    auto [sender, receiver] = open_pair();
    kiv::clipsync::Prepared prepared = kiv::clipsync::Png{std::move(png)};
    start = Clock::now();
    auto reception =
        std::async(std::launch::async, [r = receiver] { return kiv::clipsync::receive(*r); });
    checked(kiv::clipsync::send(*sender, prepared, [] { return true; }));
    auto received = checked(reception.get());
    double total = ms_since(start);
    // The receiver decodes inside `receive`; time the decoding alone to split the figure.
    start = Clock::now();
    checked(kiv::png::decode(std::get<kiv::clipsync::Png>(prepared).bytes, UINT64_MAX));
    stages.decode = ms_since(start);
    stages.transfer = total - stages.decode;
    if (std::get<kiv::clipboard::Image>(received.value).rgba != image.rgba)
        give_up("a imagem chegou diferente");
    return stages;
}

double files_ms(const std::vector<std::filesystem::path>& paths) {
    auto prepared =
        checked(kiv::clipsync::prepare(kiv::clipboard::Content{kiv::clipboard::Files{paths}}));
    auto [sender, receiver] = open_pair();
    auto start = Clock::now();
    auto reception =
        std::async(std::launch::async, [r = receiver] { return kiv::clipsync::receive(*r); });
    checked(kiv::clipsync::send(*sender, prepared, [] { return true; }));
    checked(reception.get());
    return ms_since(start);
}

}  // namespace

int main() {
    auto root =
        std::filesystem::temp_directory_path() / fmt::format("kiv-bench-clipsync-{}", ::getpid());
    std::filesystem::create_directories(root / "many");
    ::setenv("KIV_HOME", (root / "home").c_str(), 1);

    auto image = screenshot();
    auto fast = picture_path(image, kiv::png::FAST);
    auto standard = picture_path(image, kiv::png::DEFAULT);
    for (const auto& [label, s] : {std::pair{"fast  ", fast}, std::pair{"libpng", standard}}) {
        fmt::print(
            "picture 3840x2160 {}: encode {:7.1f} ms, send+receive {:7.1f} ms, decode "
            "{:7.1f} ms, total {:7.1f} ms, PNG {:6.2f} MiB\n",
            label, s.encode, s.transfer, s.decode, s.encode + s.transfer + s.decode,
            static_cast<double>(s.png_bytes) / 1048576.0);
    }
    fmt::print("encoding speed-up {:.1f}x, size ratio {:.2f} (goals: >= 3x, <= 1.5)\n",
               standard.encode / fast.encode,
               static_cast<double>(fast.png_bytes) / static_cast<double>(standard.png_bytes));

    std::vector<std::filesystem::path> many{root / "many"};
    std::string four_kib(4096, 'f');
    for (int i = 0; i < 2000; ++i)
        checked(kiv::file::write_replacing(root / "many" / std::to_string(i),
                                           root / "many" / ".tmp", four_kib,
                                           kiv::file::Access::shared));
    std::string eight_mib(8u * 1024u * 1024u, 'e');
    checked(kiv::file::write_replacing(root / "big", root / ".tmp", eight_mib,
                                       kiv::file::Access::shared));
    double many_ms = files_ms(many), one_ms = files_ms({root / "big"});
    fmt::print(
        "2000 files of 4 KiB: {:7.1f} ms; one file of 8 MiB: {:7.1f} ms; ratio {:.1f} "
        "(goal: <= 5)\n",
        many_ms, one_ms, many_ms / one_ms);
    std::filesystem::remove_all(root);
}
