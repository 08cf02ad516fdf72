// The desktop clipboard on a headless KDE compositor, reached the only way the clipboard backend
// reaches one: the X11 clipboard of the compositor's XWayland. KWin hands the clipboard between
// Wayland and X11 clients only while an X11 window is the active one: text a Wayland client
// copies stays out of the backend's reach until then, and text the backend stores while an X11
// window is active is what a Wayland client pastes afterwards.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clipboard/backend.hpp"
#include "support/gnome_session.hpp"
#include "support/kde_session.hpp"
#include "support/live_device.hpp"
#include "support/support.hpp"

namespace kiv {
namespace {

using clipboard::Content;
using clipboard::Text;
using namespace std::chrono_literals;

class ClipboardKde : public testing::Test {
  protected:
    void SetUp() override {
        if (!test::have_kde() || !test::have_xwayland())
            GTEST_SKIP() << "kwin_wayland ou Xwayland não instalados";
        session_.emplace("1024x768", 1, test::KdeExtras{.x11 = true});
        in_session_.emplace(*session_);
        window_.emplace(session_->env(), 0, "336699");
        ASSERT_TRUE(window_->wait_ready()) << window_->output();
        ASSERT_TRUE(window_->wait_for("focus")) << window_->output();
        auto opened = clipboard::open_system();
        ASSERT_TRUE(opened) << opened.error().text();
        backend_ = std::move(*opened);
    }

    // The test's window program as an X11 client of XWayland; KWin makes it the active window.
    std::unique_ptr<test::Child> x11_window() {
        test::Env env = session_->env();
        env["GDK_BACKEND"] = "x11";
        env["NO_AT_BRIDGE"] = "1";
        auto child = std::make_unique<test::Child>(
            std::vector<std::string>{std::string(KIV_HELPER_DIR) + "/kiv_wayland_window", "0",
                                     "ff0000"},
            env);
        EXPECT_TRUE(child->wait_for("focus", 10s)) << child->output();
        return child;
    }

    std::optional<test::KdeSession> session_;
    std::optional<test::InKdeSession> in_session_;
    std::optional<test::WaylandWindow> window_;
    std::unique_ptr<clipboard::Backend> backend_;
};

TEST_F(ClipboardKde, TextCrossesOnlyWhileAnX11WindowIsActive) {
    const auto before = backend_->change_count();
    window_->command("copy olá do cliente Wayland");
    ASSERT_TRUE(window_->wait_for("copied")) << window_->output();
    EXPECT_FALSE(test::eventually([&] { return backend_->change_count() != before; }, 2s));

    auto x11 = x11_window();
    EXPECT_TRUE(test::eventually([&] {
        return backend_->get() == Content{Text{"olá do cliente Wayland"}};
    })) << window_->output();

    ASSERT_TRUE(backend_->set(Content{Text{"olá do kiv"}}));
    // The X server tells KWin of the clipboard's new owner before the X11 window goes; the Wayland
    // client is offered the text once it is active again.
    x11.reset();
    ASSERT_TRUE(window_->wait_for("focus", 10s, 2)) << window_->output();
    EXPECT_TRUE(test::eventually([&] {
        window_->command("paste");
        return window_->wait_for("pasted olá do kiv", 1s);
    })) << window_->output();
}

}  // namespace
}  // namespace kiv
