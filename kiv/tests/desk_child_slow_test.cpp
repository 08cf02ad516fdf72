// The `--mesa` child against a real desk host: the host in this process captures one Xvfb, the
// child shows the desk on another. The host's refusal is the child's error, a host that stops
// ends the child once the picture has stopped, and the close shortcut typed into the desk window
// is the user's close.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <future>

#include "channel/channel.hpp"
#include "hex.hpp"
#include "input/platform.hpp"
#include "input/x11/platform.hpp"
#include "noise/noise.hpp"
#include "stream/capture.hpp"
#include "stream/desk.hpp"
#include "stream/desk_host.hpp"
#include "support/desk_window.hpp"
#include "support/loopback.hpp"
#include "support/support.hpp"
#include "support/xvfb.hpp"

namespace kiv::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One desk host on loopback for one viewer, capturing (and injecting into) a screen of two
// 800×600 monitors.
class DeskHost {
  public:
    DeskHost() : screen_(1600, 600), keys_(*noise::generate_keypair()) {
        screen_.set_monitors({{0, 0, 800, 600}, {800, 0, 800, 600}});
        input::use_platform(*new input::x11::X11Platform(screen_.display()));
        stream::desk::use_capture_start(stream::capture::Capture::start);
        served_ = std::async(std::launch::async, [this]() -> Result<void> {
            channel::Socket accepted(
                ::accept4(listening_.socket.fd(), nullptr, nullptr, SOCK_CLOEXEC));
            auto made = channel::Channel::handshake(std::move(accepted),
                                                    hex::encode(keys_.private_key.view()), false);
            if (!made)
                return fail(std::move(made.error()));
            channel_.set_value(*made);
            if (auto greeting = (*made)->hello("Bia", channel::Role::Daemon); !greeting)
                return fail(std::move(greeting.error()));
            return stream::desk::serve(*made, "Ana");
        });
    }

    // `kiv --mesa` for `monitor`, showing on `viewer`.
    std::unique_ptr<Child> child(const std::string& monitor, const Xvfb& viewer) const {
        const auto address = fmt::format("127.0.0.1:{}", ntohs(listening_.address.sin_port));
        return std::make_unique<Child>(
            std::vector<std::string>{kiv_bin(), "--mesa", hex::encode(keys_.public_key), address,
                                     monitor},
            Env{{"KIV_HOME", home_.path().string()}, {"DISPLAY", viewer.display()}});
    }
    // Ends the connection, as a host that goes away.
    void stop() { channel_future_.get()->shutdown(); }
    Result<void> served() {
        EXPECT_EQ(served_.wait_for(15s), std::future_status::ready);
        return served_.get();
    }

  private:
    ScopedEnv input_{"KIV_NO_INPUT", std::nullopt};
    TempDir home_;
    Xvfb screen_;
    ScopedEnv screen_display_{"DISPLAY", screen_.display()};
    noise::KeyPair keys_;
    Listening listening_ = listen_on_loopback();
    std::promise<std::shared_ptr<channel::Channel>> channel_;
    std::future<std::shared_ptr<channel::Channel>> channel_future_ = channel_.get_future();
    std::future<Result<void>> served_;
};

class DeskChild : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_xvfb())
            GTEST_SKIP() << "Xvfb não está instalado";
        host_.emplace();
        viewer_.emplace(800, 600);
    }
    // The child's desk window, once it shows the host's monitor.
    unsigned long shown(const Child& child) {
        EXPECT_TRUE(child.wait_for(" monitor(es) lá", 15s)) << child.output();
        return window_of_process(viewer_display().get(), child.pid());
    }
    XDisplay viewer_display() const { return viewer_->connect(); }

    std::optional<DeskHost> host_;
    std::optional<Xvfb> viewer_;
};

TEST_F(DeskChild, TheHostsRefusalIsTheChildsError) {
    auto child = host_->child("5", *viewer_);
    EXPECT_EQ(child->wait(20s), 1);
    EXPECT_NE(child->output().find("mesa: "), std::string::npos) << child->output();
    EXPECT_NE(child->output().find("este computador não tem o monitor 6 (tem 2)"),
              std::string::npos)
        << child->output();
    EXPECT_FALSE(host_->served());
}

TEST_F(DeskChild, AHostThatStopsEndsTheChildWhenThePictureHasStopped) {
    auto child = host_->child("1", *viewer_);
    ASSERT_NE(shown(*child), 0u) << child->output();
    const auto stopped = Clock::now();
    host_->stop();
    EXPECT_EQ(child->wait(15s), 1) << child->output();
    const auto took = Clock::now() - stopped;
    EXPECT_GE(took, 3s);
    EXPECT_LT(took, 8s);
    EXPECT_TRUE(host_->served());
}

TEST_F(DeskChild, TheCloseShortcutIsTheUsersClose) {
    auto child = host_->child("0", *viewer_);
    const auto window = shown(*child);
    ASSERT_NE(window, 0u) << child->output();
    auto display = viewer_display();
    EXPECT_TRUE(close_with_shortcut(display.get(), window, [&] {
        return child->output().find("mesa fechada: ") != std::string::npos;
    })) << child->output();
    EXPECT_EQ(child->wait(10s), 0) << child->output();
    EXPECT_TRUE(host_->served()) << "the host heard the viewer's DeskBye and ended quietly";
}

}  // namespace
}  // namespace kiv::test
