// The host's frame source of a remote desk: one monitor's images (the X server's, the GNOME or KDE
// compositor's screen cast, or a synthetic screen in test builds) converted to the encoder's
// picture size and format and encoded on the capture's own thread as soon as they change; the
// sender paces it through `Source` (rate changes of at least 3 %, keyframe demands, the still
// screen sent again every 100 ms).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "chan.hpp"
#include "error.hpp"
#include "guarded.hpp"
#include "input/rect.hpp"
#include "stream/encoder.hpp"
#include "stream/source.hpp"

namespace kiv::stream::capture {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using Now = std::function<Instant()>;
using Size = std::pair<std::uint32_t, std::uint32_t>;

using namespace std::chrono_literals;
inline constexpr auto STILL_REFRESH = 100ms;
inline constexpr auto KEYFRAME_REFRESH = 30ms;

// One screen image as the screen hands it over: 32-bit pixels, blue first, the fourth byte unused.
// Valid until the screen's next call.
struct Image {
    const std::uint8_t* pixels = nullptr;
    std::size_t stride = 0;  // bytes per row
    std::uint32_t width = 0, height = 0;
};

// What the capture thread reads: one monitor. Used by that thread only.
class Screen {
  public:
    virtual ~Screen() = default;
    // Waits up to `timeout` for an image that differs from the last one handed over; nothing
    // when none came. An error means the screen is gone for good (its text says why).
    virtual Result<std::optional<Image>> next(std::chrono::milliseconds timeout) = 0;
};

// The encoded size for a monitor of `pixels` shown on a viewer screen of `view`: reduced to fit
// a view of at least 320×240 (never enlarged), rounded half away from zero, made even, at least 2.
Size output_size(Size pixels, std::optional<Size> view);

// What the capture, its thread and the sender share. Locks are taken one at a time, except that
// `last_frame` is held while encoding it again (always `last_frame` before the others).
struct Shared {
    Shared(std::unique_ptr<Encoder> encoder, std::uint32_t fps, std::uint32_t kbps,
           chan::Sender<EncodedFrame> frames, Now now);

    // Submits one picture (consuming a keyframe demand) and sends what comes out.
    void encode(const Picture& picture);
    // The screen went away: the next tick fails with this text.
    void stopped_by_system(const std::string& why);

    Guarded<Picture> last_frame;
    Guarded<Instant> last_encode;
    struct Coder {
        std::unique_ptr<Encoder> encoder;
        std::int64_t counter = 0;
        std::deque<std::pair<std::int64_t, std::uint64_t>> submitted;  // pts → t_us
    };
    Guarded<Coder> encoder;
    struct Failure {
        std::optional<std::string> pending_error;
        // The refusal last logged: the same one again is not logged until a picture is coded.
        std::optional<std::string> logged_error;
        bool stopped = false;
    };
    Guarded<Failure> failure;
    std::atomic<std::uint32_t> target_kbps;
    std::atomic<bool> want_keyframe{true};
    const std::uint32_t fps;
    const chan::Sender<EncodedFrame> frames;
    const Now now;
};

// The capture of one monitor; dropping it stops its thread and closes its frame channel.
class Capture : public Source {
  public:
    struct Started;
    // Starts capturing monitor `monitor` (from 0, in `vdisplay::physical_displays` order) of
    // this machine's screens at `fps`, encoding at `kbps` in H.264 or HEVC, reduced to `view` when
    // given.
    static Result<Started> start(std::uint32_t monitor, std::uint32_t fps, std::uint32_t kbps,
                                 bool h264, std::optional<Size> view,
                                 chan::Sender<EncodedFrame> frames);

    struct Setup {
        std::uint32_t fps = 30;
        std::uint32_t kbps = 0;
        bool h264 = true;
        Size size;  // the encoded picture size
        std::string description;
        Now now = [] { return Clock::now(); };
    };
    // Runs a capture of `screen` with the given encoder (the path `start` takes after choosing
    // the monitor; tests give it a synthetic screen).
    static std::unique_ptr<Capture> run(std::unique_ptr<Screen> screen,
                                        std::unique_ptr<Encoder> encoder, Setup setup,
                                        chan::Sender<EncodedFrame> frames);
    ~Capture() override;

    std::chrono::microseconds interval() const override;
    Result<void> tick(std::uint32_t target_kbps, bool keyframe_demand) override;
    bool can_keyframe() const override { return true; }
    std::string describe() const override { return description_; }

    // For tests and the benchmark.
    const std::shared_ptr<Shared>& shared() const { return shared_; }

  private:
    Capture(std::string description, std::shared_ptr<Shared> shared);
    void read_screen(Screen& screen, Size size);

    std::string description_;
    std::shared_ptr<Shared> shared_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Capture::Started {
    std::unique_ptr<Source> source;
    input::Rect area;  // the monitor in root-window coordinates (also its pixel size)
    std::uint32_t width = 0, height = 0;
    std::uint32_t monitors = 0;
};

// Converts screen images to pictures of one size and format (YUV 4:2:0 planar or NV12) with
// libyuv's SIMD rows: BT.601 limited range, the matrix and range decoders assume for a stream that
// announces none. An image of another size is first scaled bilinearly. A picture nobody holds any
// more is written again: a new one of megabytes each frame would cost its page faults each time.
class Converter {
  public:
    static constexpr std::string_view NAME = "libyuv";

    Converter(Size size, int format) : size_(size), format_(format) {}
    // Nothing without memory, for an empty image or for a format other than the two above.
    Picture convert(const Image& image);

  private:
    Image scaled(const Image& image);
    Picture unused_picture();

    Size size_;
    int format_;
    std::vector<std::uint8_t> scratch_;  // the scaled image
    std::vector<Picture> made_;          // the pictures handed out, a few at most
};

}  // namespace kiv::stream::capture
