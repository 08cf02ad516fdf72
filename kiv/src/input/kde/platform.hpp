// The KDE-Plasma-on-Wayland backend of the input platform: monitors from KWin's outputs (logical
// positions, the primary first in KDE's output order), and injection through KWin's fake input,
// owned by an injector process (injector.hpp) so that nothing stays held when the daemon dies;
// the controlling side's capture through KWin's overlay surfaces and pointer lock (tap.hpp).
// Input can be injected once KWin offers fake input to this executable (the authorisation in
// kde/grant.hpp); until then the platform says why not. A compositor that goes away never ends
// the process: what needs it reports "unavailable" until it is back.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "guarded.hpp"
#include "input/kde/injector.hpp"
#include "input/kde/tap.hpp"
#include "input/platform.hpp"
#include "kde/compositor.hpp"
#include "process.hpp"

namespace kiv::input::kde {

// Whether this process's Wayland compositor is KWin.
bool session_is_kwin();

// Where injection last put the pointer, after clamping: a Wayland client learns where the pointer
// is only while it lies over one of its own surfaces.
class InjectedPointer {
  public:
    void record(double x, double y) { last_.set(std::pair{x, y}); }
    std::optional<std::pair<double, double>> last() const { return last_.get(); }

  private:
    Guarded<std::optional<std::pair<double, double>>> last_;
};

// The point of `outputs` nearest to (x, y) (NaN counts as 0); the point itself without outputs.
std::pair<double, double> clamped_to_outputs(const std::vector<kiv::kde::Output>& outputs, double x,
                                             double y);

class KdePlatform : public Platform {
  public:
    // The injector runs `injector_program` (this executable unless a test names the program
    // that is granted).
    explicit KdePlatform(kiv::kde::Compositor& compositor,
                         std::string injector_program = process::SELF)
        : compositor_(compositor), injector_program_(std::move(injector_program)) {}

    std::optional<Displays> displays() override;
    std::optional<std::string> unusable_reason() override;
    std::string usable_again_line() override { return std::string(OFFERED_LINE); }
    std::optional<TapBody> make_tap(TapCallback callback) override;
    void set_crossing_edges(std::vector<EdgeSegment> segments) override;
    bool detach_cursor() override;
    void attach_cursor() override;
    void warp(std::int32_t x, std::int32_t y) override;
    DraggedFiles dragged_files() override { return {}; }
    std::pair<double, double> cursor_location() override;
    void end_local_drag() override {}
    std::unique_ptr<Poster> make_poster() override;
    Instant now() override { return Clock::now(); }

  private:
    kiv::kde::Compositor& compositor_;
    std::string injector_program_;
    InjectedPointer injected_;
    std::shared_ptr<KwinTap> tap_;  // set once by make_tap, before the capture uses it
};

// Posts through the injector process, started again (at most once a second) when it ended. The
// Caps Lock lock is kept as the injector says.
class KdePoster : public Poster {
  public:
    KdePoster(kiv::kde::Compositor& compositor, std::string program, InjectedPointer& injected)
        : compositor_(compositor), program_(std::move(program)), injected_(injected) {}
    // Closes the pipe: the injector releases what it holds and ends.
    ~KdePoster() override;
    // Nothing when the injector cannot be started.
    static std::unique_ptr<KdePoster> open(kiv::kde::Compositor& compositor, std::string program,
                                           InjectedPointer& injected);
    void post(const PostedEvent& event) override;

  private:
    // The running injector; nullptr while none could be started.
    process::Child* live();
    void send(const Command& command);
    void wheel(std::int32_t steps, std::uint32_t axis, double one);

    kiv::kde::Compositor& compositor_;
    std::string program_;
    InjectedPointer& injected_;
    std::optional<process::Child> injector_;
    std::optional<Instant> last_start_;
    bool caps_ = false;  // the Caps Lock state last set through the injector
};

}  // namespace kiv::input::kde
