// The remote desk's picture path, stage by stage (the viewer's own decoder at the end), on a
// 1920×1080 Xvfb whose own client keeps desktop-like content moving (scrolling text, a window
// crossing the screen): shared-memory grab, conversion, encoding, packetize + seal, open +
// reassembly, decoding and the whole, p50 and p99 per frame; beside it the same screen images
// through libswscale's conversion, the same converted frames through a plain zero-latency libx264
// (and libx265) alone, and the ratio whole ÷ encoder alone. Then the capture alone, the same way
// on two screens of 1920×1080: the Xvfb's shared-memory grab and, run inside scripts/gnome run,
// the GNOME compositor's screen cast through PipeWire while a Wayland client's picture moves at
// every frame of the compositor.
#include <X11/Xlib.h>
#include <dirent.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include "gnome/monitors.hpp"
#include "stream/assembler.hpp"
#include "stream/capture.hpp"
#include "stream/gnome_screen.hpp"
#include "stream/send.hpp"
#include "stream/wire.hpp"
#include "stream/x11_screen.hpp"
#include "support/gnome_session.hpp"
#include "support/xvfb.hpp"
#include "video/decoder.hpp"
#include "x_desktop.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace capture = kiv::stream::capture;
namespace wire = kiv::stream::wire;

constexpr int WIDTH = 1920, HEIGHT = 1080;
constexpr std::uint32_t FPS = 30;
constexpr std::uint32_t KBPS = 12'000;
constexpr int FRAMES = 300;

[[noreturn]] void give_up(const std::string& what) {
    fmt::print(stderr, "bench_pipeline: {}\n", what);
    std::exit(1);
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::size_t thread_count() {
    std::size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks))
            count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

// The plain encoder that the pipeline's encoding is held against: zero-latency, ultrafast, no
// rate, no options of ours.
class PlainEncoder {
  public:
    explicit PlainEncoder(const char* name) {
        const AVCodec* codec = avcodec_find_encoder_by_name(name);
        context_ = avcodec_alloc_context3(codec);
        context_->width = WIDTH;
        context_->height = HEIGHT;
        context_->time_base = AVRational{1, int(FPS)};
        context_->pix_fmt = AV_PIX_FMT_YUV420P;
        av_opt_set(context_->priv_data, "preset", "ultrafast", 0);
        av_opt_set(context_->priv_data, "tune", "zerolatency", 0);
        av_opt_set(context_->priv_data, "x265-params", "log-level=error", 0);
        if (avcodec_open2(context_, codec, nullptr) < 0)
            give_up(fmt::format("{} não abriu", name));
        packet_ = av_packet_alloc();
    }
    ~PlainEncoder() {
        av_packet_free(&packet_);
        avcodec_free_context(&context_);
    }
    void encode(const AVFrame& picture, std::int64_t pts) {
        AVFrame* frame = av_frame_clone(&picture);
        frame->pts = pts;
        avcodec_send_frame(context_, frame);
        av_frame_free(&frame);
        while (avcodec_receive_packet(context_, packet_) == 0)
            av_packet_unref(packet_);
    }

  private:
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
};

// libswscale's conversion of the same images as the capture's converter, as the product once did
// it: fast bilinear, four slice threads.
class SwscaleConverter {
  public:
    explicit SwscaleConverter(int format) : format_(format) {
        scaler_ = sws_alloc_context();
        av_opt_set_int(scaler_, "srcw", WIDTH, 0);
        av_opt_set_int(scaler_, "srch", HEIGHT, 0);
        av_opt_set_int(scaler_, "src_format", AV_PIX_FMT_BGR0, 0);
        av_opt_set_int(scaler_, "dstw", WIDTH, 0);
        av_opt_set_int(scaler_, "dsth", HEIGHT, 0);
        av_opt_set_int(scaler_, "dst_format", format, 0);
        av_opt_set_int(scaler_, "sws_flags", SWS_FAST_BILINEAR, 0);
        av_opt_set_int(scaler_, "threads", 4, 0);
        if (sws_init_context(scaler_, nullptr, nullptr) < 0)
            give_up("o libswscale não abriu");
        source_ = av_frame_alloc();
        source_->format = AV_PIX_FMT_BGR0;
        source_->width = WIDTH;
        source_->height = HEIGHT;
    }
    ~SwscaleConverter() {
        av_frame_free(&source_);
        sws_freeContext(scaler_);
    }
    void convert(const capture::Image& image) {
        source_->data[0] = const_cast<std::uint8_t*>(image.pixels);
        source_->linesize[0] = int(image.stride);
        auto picture = capture::make_picture(format_, WIDTH, HEIGHT);
        if (sws_scale_frame(scaler_, picture.get(), source_) < 0)
            give_up("o libswscale recusou a imagem");
    }

  private:
    int format_;
    SwsContext* scaler_ = nullptr;
    AVFrame* source_ = nullptr;
};

void run(bool h264) {
    auto screen = capture::x11::open_screen({0, 0, WIDTH, HEIGHT});
    if (!screen)
        give_up(screen.error().text());
    auto threads_before = thread_count();
    auto encoder = capture::Encoder::open({WIDTH, HEIGHT, FPS, KBPS, h264});
    if (!encoder)
        give_up(encoder.error().text());
    auto threads_encoder = thread_count() - threads_before;
    PlainEncoder plain(h264 ? "libx264" : "libx265");
    auto threads_plain = thread_count() - threads_before - threads_encoder;
    capture::Converter converter({WIDTH, HEIGHT}, (*encoder)->picture_format());
    SwscaleConverter swscale((*encoder)->picture_format());
    kiv::noise::SecretKey key(kiv::stream::Bytes(32, 0x5a));
    kiv::stream::send::FrameCutter cutter(key, Clock::now());
    wire::Opener opener(key, wire::HOST_DIRECTION);
    wire::Assembler assembler;
    auto decoder =
        kiv::video::Decoder::open(h264 ? kiv::video::Codec::H264 : kiv::video::Codec::Hevc);
    if (!decoder)
        give_up(decoder.error().text());

    Stats grab, convert, encode, seal, reassemble, decode, whole, alone, swscale_alone;
    std::size_t bytes = 0, shown = 0;
    auto next_frame = Clock::now();
    for (int n = 0; n < FRAMES; ++n) {
        std::this_thread::sleep_until(next_frame);
        next_frame += std::chrono::microseconds(1'000'000 / FPS);
        auto start = Clock::now();
        auto image = (*screen)->next(100ms);
        if (!image)
            give_up(image.error().text());
        if (!*image)
            continue;
        grab.add(ms_since(start));
        auto at = Clock::now();
        auto picture = converter.convert(**image);
        convert.add(ms_since(at));
        at = Clock::now();
        auto coded = (*encoder)->encode(*picture, n, n == 0);
        encode.add(ms_since(at));
        if (!coded || coded->size() != 1)
            give_up("o codificador não entregou o quadro");
        bytes += coded->front().bytes.size();
        kiv::stream::EncodedFrame frame{std::move(coded->front().bytes), kiv::stream::wall_us(),
                                        coded->front().keyframe};
        at = Clock::now();
        auto sealed = cutter.cut(frame, Clock::now());
        seal.add(ms_since(at));
        at = Clock::now();
        std::vector<wire::Frame> assembled;
        for (const auto& datagram : sealed) {
            auto opened = opener.open(datagram.datagram);
            if (!opened)
                give_up("datagrama recusado");
            for (auto& done :
                 assembler.push(std::move(std::get<wire::Data>(opened->packet)), Clock::now()))
                assembled.push_back(std::move(done));
        }
        reassemble.add(ms_since(at));
        at = Clock::now();
        for (const auto& done : assembled)
            if (auto decoded = decoder->decode(done.data); decoded && *decoded)
                ++shown;
        decode.add(ms_since(at));
        whole.add(ms_since(start));
        at = Clock::now();
        plain.encode(*picture, n);
        alone.add(ms_since(at));
        at = Clock::now();
        swscale.convert(**image);
        swscale_alone.add(ms_since(at));
    }
    auto line = [](std::string_view name, Stats& stats) {
        fmt::print("  {:<24} p50 {:>7.2f} ms   p99 {:>7.2f} ms\n", name, stats.at(0.5),
                   stats.at(0.99));
    };
    const char* plain_name = h264 ? "libx264" : "libx265";
    fmt::print("{} ({}, {} kbit/s, {} quadros, {} mostrados, média {:.1f} KB por quadro):\n",
               h264 ? "H.264" : "HEVC", (*encoder)->name(), KBPS, whole.values.size(), shown,
               double(bytes) / 1000.0 / double(std::max<std::size_t>(whole.values.size(), 1)));
    line("captura (grab SHM)", grab);
    line(fmt::format("conversão ({})", capture::Converter::NAME), convert);
    line("codificação", encode);
    line("packetize + selar", seal);
    line("abrir + montagem", reassemble);
    line("decodificação", decode);
    line("tudo", whole);
    line("conversão libswscale", swscale_alone);
    line(fmt::format("{} sozinho", plain_name), alone);
    double capture_and_convert = grab.at(0.5) + convert.at(0.5);
    fmt::print("  razão tudo ÷ {} sozinho (p50): {:.2f}\n", plain_name,
               whole.at(0.5) / alone.at(0.5));
    fmt::print(
        "  metas: tudo p50 {:.2f} ms (≤ {}); conversão p50 {:.2f} ms (≤ 1.5); captura + "
        "conversão p50 {:.2f} ms (≤ 5)\n",
        whole.at(0.5), h264 ? 12 : 16, convert.at(0.5), capture_and_convert);
    fmt::print("  threads: o codificador abriu {}, o {} sozinho {}; {} no processo\n\n",
               threads_encoder, plain_name, threads_plain, thread_count());
}

// The times `screen` took to hand over a new image, asked at FPS as the capture does, and the
// images it handed over per second: a screen that changes less often than FPS makes the capture
// wait for its next picture.
struct CaptureRun {
    Stats times;
    double per_second = 0;
};

CaptureRun capture_times(capture::Screen& screen) {
    CaptureRun run;
    const auto began = Clock::now();
    auto next_frame = began;
    for (int n = 0; n < FRAMES; ++n) {
        std::this_thread::sleep_until(next_frame);
        next_frame += std::chrono::microseconds(1'000'000 / FPS);
        auto start = Clock::now();
        auto image = screen.next(100ms);
        if (!image)
            give_up(image.error().text());
        if (*image)
            run.times.add(ms_since(start));
    }
    run.per_second = double(run.times.values.size()) * 1000.0 / ms_since(began);
    return run;
}

void capture_line(std::string_view name, CaptureRun& run) {
    fmt::print(
        "  {:<18} p50 {:>7.2f} ms   p95 {:>7.2f} ms   p99 {:>7.2f} ms   {:>4.1f} imagens/s\n", name,
        run.times.at(0.5), run.times.at(0.95), run.times.at(0.99), run.per_second);
}

// The shared-memory grab of the Xvfb beside the screen cast of the surrounding GNOME session's
// monitor at 0,0 (which must be WIDTH×HEIGHT), showing a moving Wayland client.
void compare_captures(const std::optional<kiv::test::Env>& gnome) {
    fmt::print("Captura sozinha, {}x{} a {} quadros/s:\n", WIDTH, HEIGHT, FPS);
    auto x_screen = capture::x11::open_screen({0, 0, WIDTH, HEIGHT});
    if (!x_screen)
        give_up(x_screen.error().text());
    auto shm = capture_times(**x_screen);
    capture_line("XShm (Xvfb)", shm);
    if (!gnome) {
        fmt::print("  PipeWire: skipped (run the benchmark inside scripts/gnome run)\n");
        return;
    }
    kiv::test::WaylandWindow window(*gnome, 0, "moving");
    if (!window.wait_ready() || !window.wait_for(fmt::format("area 0 0 {} {}", WIDTH, HEIGHT)))
        give_up("the Wayland client did not cover a monitor of 1920x1080: " + window.output());
    auto cast = capture::gnome::open_screen(kiv::gnome::compositor(), {0, 0, WIDTH, HEIGHT});
    if (!cast)
        give_up(cast.error().text());
    auto pipewire = capture_times(**cast);
    capture_line("PipeWire (GNOME)", pipewire);
    fmt::print("  meta: PipeWire p50 ≤ 1.5 × XShm p50 (razão {:.2f})\n",
               pipewire.times.at(0.5) / shm.times.at(0.5));
}

}  // namespace

int main() {
    const auto gnome = kiv::test::leave_surrounding_gnome();
    if (!kiv::test::have_xvfb())
        give_up("Xvfb não está instalado");
    kiv::test::Xvfb server(WIDTH, HEIGHT);
    setenv("DISPLAY", server.display().c_str(), 1);
    Desktop desktop(server, WIDTH, HEIGHT);
    std::this_thread::sleep_for(300ms);
    fmt::print("Caminho da imagem numa tela de {}x{} a {} quadros/s ({} núcleos)\n\n", WIDTH,
               HEIGHT, FPS, std::thread::hardware_concurrency());
    run(true);
    run(false);
    compare_captures(gnome);
}
