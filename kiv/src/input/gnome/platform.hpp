// The GNOME-on-Wayland backend of the input platform: monitors from the compositor's display
// configuration, injection through its remote-desktop interface, and capture and the drags of
// Wayland windows through the program's own shell extension (the compositor offers programs no
// other way): the tap registers with an extension of this program's version whenever it can, and
// the capture is live only while it is registered. A
// compositor that goes away or is replaced never ends the process: what needs it reports
// "unavailable" until it is back, and injection makes a new session then.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "gnome/extension.hpp"
#include "gnome/monitors.hpp"
#include "gnome/remote_desktop.hpp"
#include "input/gnome/tap.hpp"
#include "input/platform.hpp"

namespace kiv::input::gnome {

// Whether the session bus of this process offers the compositor's remote-desktop interface.
bool session_offers_remote_desktop();

class GnomePlatform : public Platform {
  public:
    explicit GnomePlatform(kiv::gnome::Compositor& compositor)
        : compositor_(compositor), extension_(compositor.bus()) {}

    std::optional<Displays> displays() override;
    std::optional<std::string> unusable_reason() override;
    std::string usable_again_line() override {
        return "teclado e mouse disponíveis de novo: o compositor GNOME responde";
    }
    std::optional<std::string> capture_refusal() override;
    bool capture_live() override;
    std::optional<TapBody> make_tap(TapCallback callback) override;
    void set_crossing_edges(std::vector<EdgeSegment> segments) override;
    bool detach_cursor() override;
    void attach_cursor() override;
    void warp(std::int32_t x, std::int32_t y) override;
    // The change count is the number of drags begun: a drag's files exist only while it lasts.
    DraggedFiles dragged_files() override;
    std::int64_t drag_count() override;
    std::pair<double, double> cursor_location() override;
    void end_local_drag() override { extension_.end_drag(); }
    std::unique_ptr<Poster> make_poster() override;
    Instant now() override { return Clock::now(); }

    kiv::gnome::Compositor& compositor() { return compositor_; }

  private:
    kiv::gnome::Compositor& compositor_;
    kiv::gnome::Extension extension_;
    std::shared_ptr<ShellTap> tap_;  // set once by make_tap, before the capture uses it
    std::shared_ptr<OwnMoves> own_moves_ = std::make_shared<OwnMoves>();
};

// Posts through a remote-desktop session of its own, made again when the compositor closed it,
// was replaced or changed its monitors (a new session starts with nothing held). A key already
// held is not pressed again, and the Caps Lock lock is kept as the injector says.
class GnomePoster : public Poster {
  public:
    // Notes each pointer move in `own_moves`.
    GnomePoster(kiv::gnome::Compositor& compositor, std::shared_ptr<OwnMoves> own_moves)
        : compositor_(compositor), own_moves_(std::move(own_moves)) {}
    // Nothing when no session can be made now.
    static std::unique_ptr<GnomePoster> open(kiv::gnome::Compositor& compositor,
                                             std::shared_ptr<OwnMoves> own_moves);
    void post(const PostedEvent& event) override;

  private:
    // The live session, made again when needed (at most once a second); nullptr while none can
    // be made.
    kiv::gnome::RemoteDesktop* live();
    void key(kiv::gnome::RemoteDesktop& session, const posted::Key& k);
    void wheel(kiv::gnome::RemoteDesktop& session, const posted::Wheel& w);

    kiv::gnome::Compositor& compositor_;
    std::shared_ptr<OwnMoves> own_moves_;
    std::unique_ptr<kiv::gnome::RemoteDesktop> session_;
    std::uint64_t generation_ = 0;  // the compositor's, when the session was made
    std::optional<Instant> last_try_;
    std::set<std::uint32_t> held_keys_;  // evdev codes
    bool caps_ = false;                  // the compositor's Caps Lock as last seen or set
};

}  // namespace kiv::input::gnome
