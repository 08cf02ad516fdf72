// The desktop clipboard on a headless GNOME compositor, reached the only way the clipboard
// backend reaches one: the X11 clipboard of the compositor's XWayland. Text a Wayland client
// copies is seen by the backend (its change count moves), and text the backend stores is what a
// Wayland client pastes. The compositor lets only the focused client use the clipboard: a
// remote-desktop session's first key gives the client the focus.
#include <gtest/gtest.h>

#include <optional>

#include "clipboard/backend.hpp"
#include "gnome/bus.hpp"
#include "gnome/monitors.hpp"
#include "support/gnome_session.hpp"
#include "support/live_device.hpp"

namespace kiv {
namespace {

using clipboard::Content;
using clipboard::Text;
using namespace std::chrono_literals;

class ClipboardGnome : public testing::Test {
  protected:
    void SetUp() override {
        if (!test::have_gnome() || !test::have_xwayland())
            GTEST_SKIP() << "mutter, pipewire, wireplumber ou Xwayland não instalados";
        session_.emplace(std::vector<std::string>{"1024x768"}, true);
        in_session_.emplace(*session_);
        window_.emplace(*session_, 0, "336699");
        ASSERT_TRUE(window_->wait_ready()) << window_->output();
        // Never destroyed: GDBus's thread may still use them while the process ends.
        static auto* compositor = new gnome::Compositor(*new gnome::Bus);
        keyboard_ = test::focus_with_first_key(*compositor, *window_);
        ASSERT_TRUE(keyboard_);
        auto opened = clipboard::open_system();
        ASSERT_TRUE(opened) << opened.error().text();
        backend_ = std::move(*opened);
    }

    // What the client pastes, asked until it is `text`.
    bool client_pastes(const std::string& text) {
        return test::eventually([&] {
            window_->command("paste");
            return window_->wait_for("pasted " + text, 1s);
        });
    }

    std::optional<test::GnomeSession> session_;
    std::optional<test::InGnomeSession> in_session_;
    std::optional<test::WaylandWindow> window_;
    std::unique_ptr<gnome::RemoteDesktop> keyboard_;
    std::unique_ptr<clipboard::Backend> backend_;
};

TEST_F(ClipboardGnome, TextCrossesBetweenAWaylandClientAndTheBackend) {
    const auto before = backend_->change_count();
    window_->command("copy olá do cliente Wayland");
    ASSERT_TRUE(window_->wait_for("copied")) << window_->output();
    EXPECT_TRUE(test::eventually([&] { return backend_->change_count() != before; }));
    EXPECT_TRUE(test::eventually([&] {
        return backend_->get() == Content{Text{"olá do cliente Wayland"}};
    })) << window_->output();

    ASSERT_TRUE(backend_->set(Content{Text{"olá do kiv"}}));
    EXPECT_TRUE(client_pastes("olá do kiv")) << window_->output();
}

}  // namespace
}  // namespace kiv
