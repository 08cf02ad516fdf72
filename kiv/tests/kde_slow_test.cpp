// The KDE Wayland client base against a real headless KWin (scripts/kde): the registry, outputs
// with their names and logical places as the layout changes, and the one-time authorisation that
// makes KWin offer fake input to this executable.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "daemon/status.hpp"
#include "input/kde/injector.hpp"
#include "kde/connection.hpp"
#include "kde/grant.hpp"
#include "kde/outputs.hpp"
#include "process.hpp"
#include "support/kde_session.hpp"
#include "support/live_device.hpp"

namespace {

using namespace std::chrono_literals;
using kiv::Rect;
using kiv::kde::Connection;
using kiv::kde::Outputs;
using kiv::test::eventually;
using kiv::test::KdeSession;

// One KWin with two outputs for the whole suite.
class Kde : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (kiv::test::have_kde())
            session_ = new KdeSession("1280x800", 2);
    }
    static void TearDownTestSuite() {
        delete session_;
        session_ = nullptr;
    }
    void SetUp() override {
        if (!session_)
            GTEST_SKIP() << "kwin_wayland não instalado";
    }

    static std::string socket() {
        return session_->env().at("XDG_RUNTIME_DIR") + "/" + session_->env().at("WAYLAND_DISPLAY");
    }
    static std::unique_ptr<Connection> connect() {
        auto connection = Connection::open(socket());
        EXPECT_TRUE(connection) << connection.error().text();
        return connection ? std::move(*connection) : nullptr;
    }
    // Moves output `name` with KDE's own layout tool.
    static void place(const std::string& name, int x, int y) {
        auto env = session_->env();
        env["QT_QPA_PLATFORM"] = "wayland";
        auto done = kiv::test::run(
            {"kscreen-doctor", fmt::format("output.{}.position.{},{}", name, x, y)}, env);
        ASSERT_EQ(done.exit_code, 0) << done.out << done.err;
    }

    static inline KdeSession* session_ = nullptr;
};

std::vector<std::pair<std::string, Rect>> placed(const Outputs& outputs) {
    std::vector<std::pair<std::string, Rect>> found;
    for (const auto& output : outputs.list())
        found.emplace_back(output.name, output.area);
    return found;
}

TEST_F(Kde, OutputsFollowTheLayout) {
    auto connection = connect();
    ASSERT_TRUE(connection);
    Outputs outputs(*connection);
    ASSERT_TRUE(connection->roundtrip());
    EXPECT_TRUE(outputs.complete());
    using Placed = std::vector<std::pair<std::string, Rect>>;
    EXPECT_EQ(placed(outputs),
              (Placed{{"Virtual-0", {0, 0, 1280, 800}}, {"Virtual-1", {1280, 0, 1280, 800}}}));

    auto before = outputs.generation();
    place("Virtual-1", 0, 800);
    EXPECT_TRUE(eventually([&] {
        connection->dispatch();
        return placed(outputs) ==
               Placed{{"Virtual-0", {0, 0, 1280, 800}}, {"Virtual-1", {0, 800, 1280, 800}}};
    })) << outputs.list().size();
    EXPECT_GT(outputs.generation(), before);
    place("Virtual-1", 1280, 0);
}

TEST_F(Kde, FakeInputOnlyOnceGranted) {
    kiv::test::ScopedEnv data("XDG_DATA_HOME", session_->env().at("XDG_DATA_HOME"));
    auto self = kiv::process::own_executable();
    ASSERT_TRUE(self) << self.error().text();
    auto before = connect();
    ASSERT_TRUE(before);
    EXPECT_FALSE(before->global(kiv::kde::FAKE_INPUT));

    auto granted = kiv::kde::grant(*self);
    ASSERT_TRUE(granted) << granted.error().text();
    EXPECT_TRUE(*granted);
    EXPECT_EQ(kiv::test::read_file(kiv::kde::grant_path(*self)), kiv::kde::grant_text(*self));
    auto again = kiv::kde::grant(*self);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again) << "an entry already there is not written again";

    // KDE notices a new entry after a few seconds; a connection made before may stay without.
    EXPECT_TRUE(eventually(
        [&] {
            auto connection = connect();
            return connection && connection->global(kiv::kde::FAKE_INPUT);
        },
        30s));
}

// A daemon started before the authorisation says why it is not controllable, and becomes so
// once `kiv kde-access install` wrote the entry and KWin noticed it.
TEST_F(Kde, ADaemonBecomesControllableOnceKivKdeAccessAuthorisesIt) {
    kiv::test::TempDir home;
    auto env = session_->env();
    env["KIV_HOME"] = home.path().string();
    env["KIV_MDNS_INTERFACES"] = "lo";
    env["DISPLAY"] = "";
    kiv::test::ScopedEnv data("XDG_DATA_HOME", env.at("XDG_DATA_HOME"));
    auto kiv = [&](std::vector<std::string> args) {
        args.insert(args.begin(), KIV_BIN);
        return kiv::test::run(args, env);
    };
    auto controllable = [&] {
        auto status = kiv::json::decode<kiv::daemon::Status>(kiv({"status"}).out);
        return status && status->controllable;
    };
    using kiv::kde::Access;
    using kiv::kde::access_line;
    kiv::test::Child daemon({KIV_BIN, "run"}, env);
    ASSERT_TRUE(daemon.wait_for("kiv rodando")) << daemon.output();
    EXPECT_TRUE(daemon.wait_for("teclado e mouse indisponíveis: " +
                                access_line(Access::NotGranted, KIV_BIN)))
        << daemon.output();
    EXPECT_FALSE(controllable());
    auto before = kiv({"kde-access"});
    EXPECT_EQ(before.exit_code, 1);
    EXPECT_EQ(before.out, access_line(Access::NotGranted, KIV_BIN) + "\n");

    auto installed = kiv({"kde-access", "install"});
    EXPECT_EQ(installed.exit_code, 0) << installed.err;
    EXPECT_EQ(installed.out, kiv::kde::grant_path(KIV_BIN).string() + "\n");
    kiv::test::Finished after;
    EXPECT_TRUE(eventually(
        [&] {
            after = kiv({"kde-access"});
            return after.exit_code == 0;
        },
        30s));
    EXPECT_EQ(after.out, access_line(Access::Offered, KIV_BIN) + "\n");
    EXPECT_TRUE(eventually(controllable, 30s)) << daemon.output();
    // Said when it became so, not only at the first control.
    EXPECT_TRUE(daemon.wait_for(std::string(kiv::input::kde::OFFERED_LINE))) << daemon.output();

    env["WAYLAND_DISPLAY"] = "";
    auto elsewhere = kiv({"kde-access"});
    EXPECT_EQ(elsewhere.exit_code, 1);
    EXPECT_EQ(elsewhere.out, access_line(Access::NoCompositor, KIV_BIN) + "\n");
}

TEST_F(Kde, TheApplicationAuthorisesItselfOnlyOnKWin) {
    kiv::test::TempDir data_home;
    kiv::test::ScopedEnv data("XDG_DATA_HOME", data_home.path().string());
    auto self = kiv::process::own_executable();
    ASSERT_TRUE(self);
    {
        kiv::test::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
        kiv::kde::grant_self_on_kwin();
        EXPECT_FALSE(std::filesystem::exists(kiv::kde::grant_path(*self)));
    }
    kiv::test::ScopedEnv wayland("WAYLAND_DISPLAY", socket());
    kiv::kde::grant_self_on_kwin();
    EXPECT_EQ(kiv::test::read_file(kiv::kde::grant_path(*self)), kiv::kde::grant_text(*self));
}

}  // namespace
