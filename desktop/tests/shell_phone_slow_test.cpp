// A phone mirrored into the real `tessaloom` under the test X session: a scripted phone (our own
// channel code on Role Mirror, over loopback) opens its window fitted on the monitor the phone's
// screen setting names; a probe page script (tests/data/sonda-celular.js) takes the frames over
// and hashes them; a touch given to `celular_controle` reaches the phone, and closing the window
// stops the phone's mirror without a "celular-fim".
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "channel/channel.hpp"
#include "settings.hpp"
#include "shell/phones.hpp"
#include "support/dial_from_host.hpp"
#include "support/live_device.hpp"
#include "support/paired.hpp"
#include "support/session.hpp"
#include "support/support.hpp"

namespace tessaloom::test {
namespace {

using kiv::channel::Msg;

const std::string PROBE = KIV_SOURCE_DIR "/desktop/tests/data/sonda-celular.js";
const kiv::input::Rect LEFT{0, 0, 1920, 1080}, RIGHT{1920, 0, 1920, 1080};

// The phone's end of a mirror session. Once its hello is out it pings every second, as a phone
// does, so the computer never takes it for silent.
class ScriptedPhone {
  public:
    ScriptedPhone(std::uint16_t port, const kiv::test::PairedDevice& device)
        : channel_(kiv::test::dial_as("127.0.0.1", port, device, kiv::channel::Role::Mirror)) {
        if (channel_)
            channel_->set_read_timeout(15s);
    }
    bool hello(const kiv::channel::MirrorHello& hello) {
        if (!send(hello))
            return false;
        pinging_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested() && channel_->send(kiv::channel::Ping{}))
                std::this_thread::sleep_for(1s);
        });
        return true;
    }
    ~ScriptedPhone() {
        pinging_.request_stop();
        if (channel_)
            channel_->shutdown();
    }
    ScriptedPhone(const ScriptedPhone&) = delete;
    ScriptedPhone& operator=(const ScriptedPhone&) = delete;

    bool dialled() const { return channel_ != nullptr; }
    bool send(const Msg& message) { return channel_->send(message).has_value(); }
    bool send_frame(std::span<const std::uint8_t> bytes) {
        return channel_->send_raw(kiv::channel::KIND_BYTES, bytes).has_value();
    }
    // The next message from the computer other than its pings and keyframe requests (which the
    // page sends whenever it likes); none once the session is over or after 20 s.
    std::optional<Msg> next() {
        for (auto until = std::chrono::steady_clock::now() + 20s;
             std::chrono::steady_clock::now() < until;) {
            auto message = channel_->recv_msg();
            if (!message)
                return std::nullopt;
            if (!std::holds_alternative<kiv::channel::Ping>(*message) &&
                !std::holds_alternative<kiv::channel::MirrorKeyframe>(*message))
                return *message;
        }
        return std::nullopt;
    }

  private:
    std::shared_ptr<kiv::channel::Channel> channel_;
    std::jthread pinging_;
};

// Frames of several sizes, the larger ones cut into many pieces on the wire, with every byte
// value; the first marks a keyframe.
std::vector<std::vector<std::uint8_t>> phone_frames() {
    std::vector<std::vector<std::uint8_t>> frames;
    std::uint32_t seed = 7;
    for (std::size_t size : {10, 1000, 60'001, 250'000, 10}) {
        std::vector<std::uint8_t> frame(size);
        for (auto& byte : frame) {
            seed = seed * 1103515245 + 12345;
            byte = static_cast<std::uint8_t>(seed >> 16);
        }
        frame[0] = frames.empty() ? 1 : 0;
        frames.push_back(std::move(frame));
    }
    return frames;
}

// The probe's report after the last of `frames`.
std::string probe_line(const std::vector<std::vector<std::uint8_t>>& frames) {
    std::uint32_t hash = 0x811c9dc5;
    std::size_t bytes = 0;
    for (const auto& frame : frames) {
        for (auto byte : frame)
            hash = (hash ^ byte) * 0x01000193;
        bytes += frame.size();
    }
    return fmt::format("celular: {} mensagens, {} bytes, fnv {:08x}\n", frames.size(), bytes, hash);
}

std::uint16_t daemon_port(const kiv::test::Child& shell) {
    std::smatch match;
    const std::string output = shell.output();
    if (!std::regex_search(output, match, std::regex("na porta (\\d+)")))
        return 0;
    return static_cast<std::uint16_t>(std::stoi(match[1]));
}

TEST(ShellPhoneLive, APhoneMirrorsIntoItsWindowUntilTheWindowCloses) {
    if (!have_desktop_tools())
        GTEST_SKIP() << "Xvfb, dbus-daemon ou python3-dbusmock ausentes (scripts/deps)";
    DesktopSession session(3840, 1080);
    // GDK lists only a monitor with an output: the shell sees RIGHT, the core both.
    session.x().set_monitors({LEFT, RIGHT}, std::nullopt, 1);
    kiv::test::PairedDevice computer("Mesa", "maquina-mesa");
    kiv::test::PairedDevice phone_device("Fone", "maquina-fone");
    computer.trust(phone_device);
    const std::string phone_id = phone_device.identity.public_key;
    {
        // The phone is shown on this computer's second monitor.
        kiv::settings::Settings settings;
        settings.welcomed = true;
        settings.phone_screens[phone_id] = {computer.identity.public_key, 2, 1};
        kiv::test::ScopedEnv kiv_home("KIV_HOME", computer.home.path().string());
        ASSERT_TRUE(kiv::settings::Settings::save(settings));
    }
    auto shell =
        session.start_shell(computer.home.path(), {"--fundo"},
                            {{"KIV_MACHINE", computer.machine}, {"TESSALOOM_TEST_SCRIPT", PROBE}});
    // The phone dials as soon as the daemon listens, while the shell may still be making its
    // windows: it is welcomed all the same.
    ASSERT_TRUE(shell->wait_for("na porta ", 30s)) << shell->output();
    ScriptedPhone phone(daemon_port(*shell), phone_device);
    ASSERT_TRUE(phone.dialled()) << shell->output();
    ASSERT_TRUE(phone.hello({1080, 2400, "h264", true, 0}));
    ASSERT_EQ(phone.next(), Msg(kiv::channel::MirrorReady{})) << shell->output();

    // The window is mapped at the fitted size on the chosen monitor.
    const std::string label = phone_window_label(phone_id);
    ASSERT_TRUE(session.wait_window(label, true, 30s)) << shell->output();
    const std::vector<Monitor> monitors{{{1920, 0, 1920, 1080}, {1920, 0, 1920, 1080}, 1.0, false}};
    const kiv::mirror::Info info{phone_id, "Fone", RIGHT, 1080, 2400, 0, true};
    auto fit = phone_geometry(monitors, std::nullopt, info);
    ASSERT_TRUE(fit);
    EXPECT_GE(fit->position.x, RIGHT.x);
    std::optional<PhoneGeometry> shown;
    EXPECT_TRUE(kiv::test::eventually([&] {
        auto window = session.window(label);
        shown = window ? std::optional<PhoneGeometry>(
                             {{window->x, window->y}, {window->width, window->height}})
                       : std::nullopt;
        return shown == fit;
    })) << (shown ? fmt::format("{}x{} em ({}, {})", shown->size.x, shown->size.y,
                                shown->position.x, shown->position.y)
                  : "sem janela");

    // Frames reach the page's channel whole, one message each.
    ASSERT_TRUE(shell->wait_for("celular: sonda ligada: " + phone_info_json(info) + "\n", 60s))
        << shell->output();
    // One at a time: frames sent faster than a busy page takes them find three waiting and are
    // dropped up to the next keyframe, as they should be.
    auto frames = phone_frames();
    for (std::size_t k = 0; k < frames.size(); ++k) {
        ASSERT_TRUE(phone.send_frame(frames[k]));
        ASSERT_TRUE(shell->wait_for(fmt::format("celular: {} mensagens, ", k + 1), 30s))
            << shell->output();
    }
    EXPECT_TRUE(shell->wait_for(probe_line(frames), 30s)) << shell->output();

    // A touch given to the shell reaches the phone.
    const Msg touch = kiv::channel::MirrorTouch{"down", 0.5, 0.25};
    auto answered =
        kiv::test::run({kiv::test::kiv_bin(), "invoke", "celular_controle",
                        fmt::format(R"({{"id":"{}","mensagem":{}}})", phone_id,
                                    kiv::channel::serialize_msg(touch).value_or("null")),
                        "--window", label},
                       session.env(computer.home.path()));
    EXPECT_EQ(answered.out, "{\"ok\":true,\"value\":null}\n") << answered.exit_code << answered.err;
    EXPECT_EQ(phone.next(), touch);

    // Closing the window stops the phone's mirror; the core reports no end, so no "celular-fim".
    session.request_close(label);
    EXPECT_EQ(phone.next(), Msg(kiv::channel::MirrorBye{"closed"}));
    EXPECT_FALSE(phone.next());
    EXPECT_TRUE(kiv::test::eventually([&] { return !session.window(label); }));
    auto log = shell->output();
    EXPECT_EQ(count_lines(log, "celular-fim"), 0) << log;
    EXPECT_EQ(count_lines(log, "tela de Fone encerrada"), 0) << log;

    shell->signal(SIGTERM);
    EXPECT_EQ(shell->wait(), 0) << shell->output();
}

}  // namespace
}  // namespace tessaloom::test
