#include "stream/capture.hpp"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "input/gnome/platform.hpp"
#include "input/kde/platform.hpp"
#include "say.hpp"
#include "stream/gnome_screen.hpp"
#include "stream/kde_screen.hpp"
#include "stream/vdisplay.hpp"
#include "stream/wire.hpp"
#include "stream/x11_screen.hpp"
#include "thread.hpp"

namespace kiv::stream::capture {
namespace {

// One picture in the still-screen slot, one being converted, one the sender may still encode.
constexpr std::size_t KEPT_PICTURES = 3;

std::uint32_t scaled_side(std::uint32_t pixels, double scale) {
    double rounded = std::round(double(pixels) * scale);
    auto side =
        std::uint32_t(std::clamp(rounded, 0.0, double(std::numeric_limits<std::uint32_t>::max())));
    side &= ~std::uint32_t(1);
    return std::max<std::uint32_t>(side, 2);
}

// The screen of the monitor at `area`: the compositor's screen cast under GNOME or KDE Plasma on
// Wayland, else the X server's.
Result<std::unique_ptr<Screen>> open_screen(input::Rect area) {
    if (auto* wayland = dynamic_cast<input::gnome::GnomePlatform*>(&input::platform()))
        return gnome::open_screen(wayland->compositor(), area);
    if (dynamic_cast<input::kde::KdePlatform*>(&input::platform()))
        return kde::open_screen(area);
    return x11::open_screen(area);
}

// A virtual display of the viewer's size in place of the monitor at `area`, when the viewer's
// screen is at least 640×480 and this system makes them; nothing otherwise or when it cannot be
// made (the monitor is then shown reduced).
std::unique_ptr<vdisplay::VirtualDisplay> virtual_display(const input::Rect& area,
                                                          std::uint32_t monitor, std::uint32_t fps,
                                                          std::optional<Size> view) {
    if (!view || view->first < 640 || view->second < 480 || !vdisplay::available())
        return nullptr;
    auto maker = vdisplay::system_maker();
    if (!maker)
        return nullptr;
    const std::uint32_t width = view->first & ~1u, height = view->second & ~1u;
    auto made = vdisplay::VirtualDisplay::create(*maker, area, width, height, fps);
    if (!made) {
        sayf("mesa remota: sem monitor virtual ({}); mandando a tela reduzida",
             made.error().chain());
        return nullptr;
    }
    sayf("mesa remota: monitor virtual de {}x{} no lugar do monitor {}", width, height,
         std::uint64_t(monitor) + 1);
    return std::move(*made);
}

std::chrono::microseconds frame_interval(std::uint32_t fps) {
    return std::chrono::microseconds(1'000'000 / std::max<std::uint32_t>(fps, 1));
}

}  // namespace

Size output_size(Size pixels, std::optional<Size> view) {
    double scale = 1.0;
    if (view && view->first >= 320 && view->second >= 240) {
        double by_width = double(view->first) / double(pixels.first);
        double by_height = double(view->second) / double(pixels.second);
        scale = std::isnan(by_height) ? by_width : std::min(by_width, by_height);
        scale = std::min(scale, 1.0);
    }
    return {scaled_side(pixels.first, scale), scaled_side(pixels.second, scale)};
}

Shared::Shared(std::unique_ptr<Encoder> coder, std::uint32_t frames_per_second, std::uint32_t kbps,
               chan::Sender<EncodedFrame> sender, Now clock)
    : last_encode(clock()),
      target_kbps(kbps),
      fps(frames_per_second),
      frames(std::move(sender)),
      now(std::move(clock)) {
    encoder.with([&](Coder& c) { c.encoder = std::move(coder); });
}

void Shared::encode(const Picture& picture) {
    bool keyframe = want_keyframe.exchange(false);
    auto refused = encoder.with([&](Coder& c) -> std::optional<std::string> {
        std::uint64_t t_us = wall_us();
        std::int64_t pts = c.counter++;
        c.submitted.emplace_back(pts, t_us);
        auto coded = c.encoder->encode(*picture, pts, keyframe);
        if (!coded)
            return coded.error().text();
        // Sent under the encoder's lock, so frames of the capture thread and of the still-screen
        // refresh reach the channel in the order they were coded.
        for (auto& frame : *coded) {
            while (!c.submitted.empty() && c.submitted.front().first < frame.pts)
                c.submitted.pop_front();
            std::uint64_t at = c.submitted.empty() ? t_us : c.submitted.front().second;
            frames.send(EncodedFrame{std::move(frame.bytes), at, frame.keyframe});
        }
        // The software encoders give every picture out at once; keep a bounded backlog for a
        // hardware one that holds a few.
        while (c.submitted.size() > 64)
            c.submitted.pop_front();
        return std::nullopt;
    });
    last_encode.set(now());
    failure.with([&](Failure& f) {
        if (refused)
            f.pending_error = std::move(refused);
        else
            f.logged_error.reset();
    });
}

void Shared::stopped_by_system(const std::string& why) {
    failure.with([&](Failure& f) {
        f.pending_error = fmt::format("a captura da tela parou: {}", why);
        f.stopped = true;
    });
}

Capture::Capture(std::string description, std::shared_ptr<Shared> shared)
    : description_(std::move(description)), shared_(std::move(shared)) {}

Capture::~Capture() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

std::unique_ptr<Capture> Capture::run(std::unique_ptr<Screen> screen,
                                      std::unique_ptr<Encoder> encoder, Setup setup,
                                      chan::Sender<EncodedFrame> frames) {
    auto shared = std::make_shared<Shared>(std::move(encoder), setup.fps, setup.kbps,
                                           std::move(frames), std::move(setup.now));
    std::unique_ptr<Capture> capture(new Capture(std::move(setup.description), shared));
    std::shared_ptr<Screen> source = std::move(screen);
    auto thread = spawn_joinable(
        [c = capture.get(), source, size = setup.size] { c->read_screen(*source, size); });
    if (!thread)
        panic("failed to spawn thread");
    capture->thread_ = std::move(*thread);
    return capture;
}

void Capture::read_screen(Screen& screen, Size size) {
    int format =
        shared_->encoder.with([](Shared::Coder& c) { return c.encoder->picture_format(); });
    Converter converter(size, format);
    auto interval = frame_interval(shared_->fps);
    while (!stop_) {
        auto asked = Clock::now();
        auto image = screen.next(100ms);
        if (!image) {
            shared_->stopped_by_system(image.error().text());
            return;
        }
        if (*image) {
            if (auto picture = converter.convert(**image)) {
                shared_->encode(picture);
                shared_->last_frame.set(std::move(picture));
            }
        }
        // At most fps images a second, whatever the screen offers.
        while (!stop_ && Clock::now() < asked + interval)
            std::this_thread::sleep_for(
                std::min<Clock::duration>(asked + interval - Clock::now(), 50ms));
    }
}

std::chrono::microseconds Capture::interval() const {
    return frame_interval(shared_->fps);
}

Result<void> Capture::tick(std::uint32_t target, bool keyframe_demand) {
    auto failed = shared_->failure.with([](Shared::Failure& f) {
        auto taken = std::exchange(f.pending_error, std::nullopt);
        if (taken && !f.stopped) {
            if (taken == f.logged_error)
                taken.reset();
            else
                f.logged_error = taken;
        }
        return std::pair{std::move(taken), f.stopped};
    });
    if (failed.first) {
        if (failed.second)
            return fail(std::move(*failed.first));
        sayf("mesa remota: {}", *failed.first);
    }
    std::uint64_t current = shared_->target_kbps;
    std::uint64_t wanted = target;
    std::uint64_t change = wanted > current ? wanted - current : current - wanted;
    if (change != 0 && change * 100 >= current * 3) {
        shared_->encoder.with([&](Shared::Coder& c) { c.encoder->set_rate(target); });
        shared_->target_kbps = target;
    }
    if (keyframe_demand)
        shared_->want_keyframe = true;
    auto elapsed = shared_->now() - shared_->last_encode.get();
    if (elapsed >= STILL_REFRESH || (keyframe_demand && elapsed >= KEYFRAME_REFRESH)) {
        shared_->last_frame.with([&](const Picture& last) {
            if (last)
                shared_->encode(last);
        });
    }
    return {};
}

Result<Capture::Started> Capture::start(std::uint32_t monitor, std::uint32_t fps,
                                        std::uint32_t kbps, bool h264, std::optional<Size> view,
                                        chan::Sender<EncodedFrame> frames) {
    auto displays = vdisplay::physical_displays();
    if (monitor >= displays.size())
        return fail(fmt::format("este computador não tem o monitor {} (tem {})",
                                std::uint64_t(monitor) + 1, displays.size()));
    input::Rect area = displays[monitor];
    std::unique_ptr<Screen> screen;
    if (auto shown = virtual_display(area, monitor, fps, view)) {
        area = shown->area();
        screen = std::move(shown);
    }
    const bool virtual_shown = screen != nullptr;
    Size pixels{std::uint32_t(std::max(area.w, 0)), std::uint32_t(std::max(area.h, 0))};
    Size size = output_size(pixels, view);
    auto encoder = Encoder::open({size.first, size.second, fps, kbps, h264});
    if (!encoder)
        return fail(std::move(encoder.error()));
    if (!screen) {
        auto opened = open_screen(area);
        if (!opened)
            return fail(std::move(opened.error()));
        screen = std::move(*opened);
    }
    Setup setup{
        fps, kbps, h264, size,
        fmt::format("o monitor {} deste computador ({}x{}{}, {})", std::uint64_t(monitor) + 1,
                    size.first, size.second, virtual_shown ? ", virtual" : "", codec_name(h264))};
    auto capture = run(std::move(screen), std::move(*encoder), std::move(setup), std::move(frames));
    return Started{std::move(capture), area, size.first, size.second,
                   std::uint32_t(displays.size())};
}

Image Converter::scaled(const Image& image) {
    if (Size{image.width, image.height} == size_)
        return image;
    const std::size_t stride = std::size_t(size_.first) * 4;
    scratch_.resize(stride * size_.second);
    libyuv::ARGBScale(image.pixels, int(image.stride), int(image.width), int(image.height),
                      scratch_.data(), int(stride), int(size_.first), int(size_.second),
                      libyuv::kFilterBilinear);
    return {scratch_.data(), stride, size_.first, size_.second};
}

Picture Converter::unused_picture() {
    for (const auto& kept : made_)
        if (kept.use_count() == 1 && av_frame_is_writable(kept.get()))
            return kept;
    Picture picture = make_picture(format_, size_.first, size_.second);
    if (picture && made_.size() < KEPT_PICTURES)
        made_.push_back(picture);
    return picture;
}

Picture Converter::convert(const Image& image) {
    if (image.width == 0 || image.height == 0 ||
        (format_ != AV_PIX_FMT_YUV420P && format_ != AV_PIX_FMT_NV12))
        return nullptr;
    Picture picture = unused_picture();
    if (!picture)
        return nullptr;
    const Image source = scaled(image);
    const int w = int(size_.first), h = int(size_.second);
    AVFrame& out = *picture;
    if (format_ == AV_PIX_FMT_NV12)
        libyuv::ARGBToNV12(source.pixels, int(source.stride), out.data[0], out.linesize[0],
                           out.data[1], out.linesize[1], w, h);
    else
        libyuv::ARGBToI420(source.pixels, int(source.stride), out.data[0], out.linesize[0],
                           out.data[1], out.linesize[1], out.data[2], out.linesize[2], w, h);
    return picture;
}

}  // namespace kiv::stream::capture
