// Figures of the shell's features: the pairing QR code (link, encoding and SVG) beside the QR
// encoder alone (target under 2 ms), cleaning a 64 KiB log excerpt (target under 5 ms), frames
// per second through the phone-window handler to a byte-counting channel beside a direct send
// (ratio at least 0.9), and one chip-follower tick (target under 1 % of a core at 60 ticks/s).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <qrcodegen/qrcodegen.hpp>

#include "daemon/daemon.hpp"
#include "identity.hpp"
#include "shell/forwarder.hpp"
#include "shell/headless_host.hpp"
#include "shell/phones.hpp"
#include "shell/qr.hpp"
#include "shell/shared.hpp"
#include "shell/support.hpp"

#include "per_call.hpp"

namespace {

using namespace tessaloom;

using bench::microseconds_per_call;

class CountingChannel : public PageChannel {
  public:
    bool send(std::span<const std::uint8_t> bytes) const override {
        bytes_ += bytes.size();
        return true;
    }
    // A page that keeps up: the handler's own cost is what is measured.
    std::size_t waiting() const override { return 0; }
    mutable std::size_t bytes_ = 0;
};

// A log of about 64 KiB with paths, identifiers and tokens in it.
std::string sample_log() {
    std::string log;
    for (int i = 0; log.size() < 65536; ++i)
        log += fmt::format(
            "2026-12-16 17:{:02} par 0a1b2c3d4e5f60718293a4b5c6d7e8f9 leu "
            "/home/maria/Documentos/relatorio-{}.pdf token=eyJhbGciOiJIUzI1NiJ9\n",
            i % 60, i);
    return log;
}

}  // namespace

int main() {
    std::string link = pairing_link(std::string(64, 'a'), "Mesa do escritório",
                                    {0x0A000001, 0x0A000002, 0xC0A80001, 0xAC100001}, 50123);
    double qr = microseconds_per_call([&] { (void)qr_svg(link); });
    double encoder = microseconds_per_call(
        [&] { (void)qrcodegen::QrCode::encodeText(link.c_str(), qrcodegen::QrCode::Ecc::MEDIUM); });
    fmt::print(
        "pairing QR + SVG: {:.0f} µs per code; encoder alone {:.0f} µs; ratio {:.2f} "
        "(target under 2000 µs)\n",
        qr, encoder, qr / encoder);

    auto log = sample_log();
    double cleaning =
        microseconds_per_call([&] { (void)clean_log_text(log, std::string(64, 'f'), "/srv/x"); });
    fmt::print("excerpt cleaning of {} bytes: {:.2f} ms (target under 5 ms)\n", log.size(),
               cleaning / 1000);

    auto home = std::filesystem::temp_directory_path() / fmt::format("bench-features-{}", getpid());
    std::filesystem::create_directories(home);
    setenv("KIV_HOME", home.c_str(), 1);
    auto own = kiv::identity::Identity::load_or_create();
    if (!own)
        return 1;
    auto state = std::make_shared<kiv::daemon::State>(
        *own, 0, kiv::chan::channel<kiv::daemon::IncomingClip>().first, kiv::settings::Settings{},
        std::nullopt, std::nullopt, kiv::daemon::Timing{});
    HeadlessHost host;
    Context context{std::make_shared<Shared>(kiv::daemon::Daemon(state)), host};
    sync_phone_windows(context,
                       kiv::mirror::Info{"fone", "Fone", std::nullopt, 1080, 2400, 0, true});
    auto counting = std::make_shared<CountingChannel>();
    (void)connect_phone(context, "fone", counting);
    std::vector<std::uint8_t> frame(30000, 7);
    double through = microseconds_per_call([&] {
        sync_phone_windows(context, kiv::mirror::Frame{"fone", frame});
    });
    CountingChannel direct;
    double alone = microseconds_per_call([&] {
        kiv::mirror::Event event = kiv::mirror::Frame{"fone", frame};
        (void)direct.send(std::get<kiv::mirror::Frame>(event).bytes);
    });
    fmt::print(
        "30 kB frames: {:.0f}/s through the handler, {:.0f}/s sent directly; ratio {:.2f} "
        "(target at least 0.9)\n",
        1e6 / through, 1e6 / alone, alone / through);

    host.cursor = Point{500, 400};
    double tick = microseconds_per_call([&] {
        host.set_outer_position("arrasto-1", chip_position(host.cursor_position(),
                                                           host.scale("arrasto-1").value_or(1.0)));
    });
    fmt::print(
        "chip follower tick: {:.2f} µs; at 60 ticks/s {:.4f} % of a core (target under "
        "1 %)\n",
        tick, tick * 60 / 1e6 * 100);
    std::filesystem::remove_all(home);
    return 0;
}
