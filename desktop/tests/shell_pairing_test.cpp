// The pairing bridge and the pairing QR code over the recording host. The shell's run pairs with
// a second pairing in this process on loopback, both found through a stand-in for discovery; the
// QR code is read back with rsvg-convert and zbarimg.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include "identity.hpp"
#include "pair/pair.hpp"
#include "shell/commands.hpp"
#include "shell/headless_host.hpp"
#include "shell/helpers.hpp"
#include "shell/pairing.hpp"
#include "shell/qr.hpp"
#include "shell/shared.hpp"
#include "shell/windows.hpp"
#include "support/fake_search.hpp"
#include "support/headless_shell.hpp"
#include "support/support.hpp"
#include "thread.hpp"

namespace tessaloom {
namespace {

using namespace std::chrono_literals;
using kiv::identity::Identity;
namespace p = kiv::pair;

constexpr auto DEADLINE = 20s;

// The other device: a pairing on its own thread whose confirmation the test answers.
class OtherDevice {
  public:
    explicit OtherDevice(Identity identity) : identity_(std::move(identity)) {
        p::Timing timing;
        timing.dial_delay = 100ms;
        outcome_ = std::async(std::launch::async, [this, yes = says_.get_future().share(), timing] {
            return p::pair_with(
                identity_, [yes](const p::Candidate&) { return yes.get(); }, [](const p::Step&) {},
                cancel_, 20s, p::Options{timing, search_.starter()});
        });
    }
    ~OtherDevice() {
        say(false);
        cancel_.store(true);
        if (outcome_.valid())
            outcome_.wait();
    }
    // The other user's answer to the code; only the first counts.
    void say(bool yes) {
        if (!said_.exchange(true))
            says_.set_value(yes);
    }
    kiv::discovery::Found advert() {
        return {identity_.public_key, identity_.name, {{127, 0, 0, 1}}, search_.port(), true, {}};
    }
    kiv::test::FakeSearch& search() { return search_; }
    kiv::Result<kiv::identity::Peer> outcome() { return outcome_.get(); }

  private:
    Identity identity_;
    kiv::test::FakeSearch search_;
    std::atomic<bool> cancel_{false};
    std::promise<bool> says_;
    std::atomic<bool> said_{false};
    std::future<kiv::Result<kiv::identity::Peer>> outcome_;
};

class ShellPairing : public ::testing::Test, public test::HeadlessShell {
  protected:
    kiv::test::FakeSearch search;

    ShellPairing() {
        pairing_setup() = {};
        pairing_setup().options = {{}, search.starter()};
        pairing_setup().options.timing.dial_delay = 100ms;
    }
    ~ShellPairing() override {
        cancel_pairing(*context.shared);
        pairing_setup() = {};
    }

    std::unique_ptr<OtherDevice> other() {
        auto made = Identity::generate(home / "outro.json", "Outro", std::nullopt);
        return std::make_unique<OtherDevice>(*made);
    }
    void introduce(OtherDevice& device) {
        search.tell(device.advert());
        device.search().tell({own.public_key, own.name, {{127, 0, 0, 1}}, search.port(), true, {}});
    }

    std::vector<std::string> steps() const { return emitted_to_all("pareamento"); }
    // Waits until a step containing `text` has been emitted `times` times.
    bool wait_step(const std::string& text, std::size_t times = 1) {
        auto end = std::chrono::steady_clock::now() + DEADLINE;
        while (std::chrono::steady_clock::now() < end) {
            auto all = steps();
            if (std::size_t(std::count_if(all.begin(), all.end(), [&](const std::string& s) {
                    return s.find(text) != std::string::npos;
                })) >= times)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    std::string call(const std::string& command, std::string_view args = "{}") {
        auto answer = dispatch_and_wait(context, command, args, "parear");
        return answer ? *answer : "error: " + answer.error().text();
    }
};

std::string searching(std::uint16_t port) {
    return fmt::format(R"({{"step":"searching","port":{}}})", port);
}

TEST_F(ShellPairing, SecondStartRepeatsTheSearchOfTheOneRun) {
    EXPECT_EQ(call("parear_iniciar"), "null");
    ASSERT_TRUE(wait_step("searching"));
    EXPECT_EQ(call("parear_iniciar"), "null");
    EXPECT_EQ(steps(),
              (std::vector<std::string>{searching(search.port()), searching(search.port())}));
    EXPECT_EQ(search.searches(), 1u);
}

// The whole run with the other side: answers before the question and after the first do
// nothing; after the end a start makes a new run on a new port.
TEST_F(ShellPairing, PairsWithTheOtherDeviceThenStartsAnew) {
    auto device = other();
    device->say(true);
    call("parear_iniciar");
    ASSERT_TRUE(wait_step("searching"));
    call("parear_responder", R"({"sim":false})");
    introduce(*device);
    ASSERT_TRUE(wait_step("found"));
    call("parear_responder", R"({"sim":true})");
    call("parear_responder", R"({"sim":false})");
    ASSERT_TRUE(wait_step("done"));
    auto names = steps();
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0], searching(search.port()));
    EXPECT_TRUE(names[1].starts_with(R"({"step":"found","name":"Outro","code":)"));
    EXPECT_EQ(names[2], R"({"step":"waiting","name":"Outro"})");
    EXPECT_EQ(names[3], R"({"step":"done","name":"Outro"})");
    auto peer = device->outcome();
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->id, own.public_key);

    call("parear_iniciar");
    ASSERT_TRUE(wait_step("searching", 2));
    EXPECT_EQ(search.searches(), 2u);
    EXPECT_NE(search.port(1), search.port(0));
    EXPECT_EQ(steps().back(), searching(search.port(1)));
}

// Where the run is decides what a cancel does.
TEST_F(ShellPairing, CancelWhileSearchingEndsTheRun) {
    call("parear_iniciar");
    ASSERT_TRUE(wait_step("searching"));
    EXPECT_EQ(call("parear_cancelar"), "null");
    ASSERT_TRUE(wait_step(R"("reason":"pareamento cancelado")"));
    EXPECT_EQ(call("parear_cancelar"), "null");
}

TEST_F(ShellPairing, CancelWhileAskingRefusesHere) {
    auto device = other();
    call("parear_iniciar");
    ASSERT_TRUE(wait_step("searching"));
    introduce(*device);
    ASSERT_TRUE(wait_step("found"));
    call("parear_cancelar");
    ASSERT_TRUE(wait_step(R"("reason":"pareamento recusado aqui")"));
    device->say(true);
    for (const auto& step : steps())
        EXPECT_EQ(step.find("waiting"), std::string::npos);
}

TEST_F(ShellPairing, CancelWhileWaitingDoesNotInterrupt) {
    auto device = other();
    call("parear_iniciar");
    ASSERT_TRUE(wait_step("searching"));
    introduce(*device);
    ASSERT_TRUE(wait_step("found"));
    call("parear_responder", R"({"sim":true})");
    ASSERT_TRUE(wait_step("waiting"));
    call("parear_cancelar");
    device->say(true);
    ASSERT_TRUE(wait_step(R"("step":"done")"));
}

// A host whose page answers yes the moment the code is shown, before the run comes to wait.
class QuickUserHost : public HeadlessHost {
  public:
    explicit QuickUserHost(Shared& shared) : shared_(shared) {}
    void emit_all(std::string_view event, std::string_view payload) override {
        HeadlessHost::emit_all(event, payload);
        if (payload.find(R"("step":"found")") != std::string_view::npos)
            answer_pairing(shared_, true);
    }

  private:
    Shared& shared_;
};

TEST_F(ShellPairing, AnswerAsTheCodeShowsCounts) {
    pairing_setup().question_timeout = 2s;
    QuickUserHost quick(*context.shared);
    Context answering{context.shared, quick};
    auto device = other();
    device->say(true);
    start_pairing(answering);
    introduce(*device);
    EXPECT_TRUE(device->outcome());
    const std::string done = R"(emit * pareamento {"step":"done","name":"Outro"})";
    auto last = [&quick] {
        auto calls = quick.calls();
        return calls.empty() ? std::string() : calls.back();
    };
    EXPECT_TRUE(kiv::wait_until([&] { return last() == done; }, DEADLINE)) << last();
    cancel_pairing(*context.shared);  // the run reports to `quick`: it ends before `quick` goes
}

TEST_F(ShellPairing, UnansweredQuestionIsRefusedHere) {
    pairing_setup().question_timeout = 300ms;
    auto device = other();
    call("parear_iniciar");
    ASSERT_TRUE(wait_step("searching"));
    introduce(*device);
    ASSERT_TRUE(wait_step(R"("reason":"pareamento recusado aqui")"));
    device->say(true);
    for (const auto& step : steps())
        EXPECT_EQ(step.find("waiting"), std::string::npos);
}

TEST_F(ShellPairing, ClosingThePairingWindowCancels) {
    ASSERT_TRUE(create_window(context, "parear"));
    call("parear_iniciar");
    ASSERT_TRUE(wait_step("searching"));
    host.send_window_event("parear", WindowEvent::CloseRequested);
    ASSERT_TRUE(wait_step(R"("reason":"pareamento cancelado")"));
}

// A run whose identity cannot load is over at once, so the next start tries again.
TEST_F(ShellPairing, UnreadableIdentityFailsTheRun) {
    kiv::test::write_file(home / "broken", "");
    kiv::test::ScopedEnv broken{"KIV_HOME", (home / "broken").string()};
    call("parear_iniciar");
    ASSERT_TRUE(wait_step("failed"));
    call("parear_iniciar");
    ASSERT_TRUE(wait_step("failed", 2));
    EXPECT_EQ(search.searches(), 0u);
}

// ---- the QR code -----------------------------------------------------------------------------

constexpr std::uint32_t TEN_0_0_7 = 0x0A000007;

TEST(PairingLink, NameIsCutAndEncoded) {
    std::string name = "Pc do Zé na sala de estar 1";  // 27 scalar values
    auto link = pairing_link("ab12", name, {TEN_0_0_7}, 4242);
    EXPECT_EQ(link,
              "tessaloom://pair?v=1&id=ab12&name=Pc%20do%20Z%C3%A9%20na%20sala%20de%20&ip=10.0.0.7&"
              "ips=10.0.0.7&port=4242");
}

TEST(PairingLink, FiveAddressesGiveFourAndPublicOnesNone) {
    std::vector<std::uint32_t> five{0x0A000001, 0x0A000002, 0xC0A80001, 0xAC100001, 0x0A000003};
    auto picked = pick_addresses(std::nullopt, five);
    EXPECT_EQ(pairing_link("x", "n", picked, 1),
              "tessaloom://pair?v=1&id=x&name=n&ip=10.0.0.1&ips=10.0.0.1,10.0.0.2,192.168.0.1,"
              "172.16.0.1&port=1");
    EXPECT_TRUE(pick_addresses(0x08080808, {0x08080404, 0xC6120001}).empty());
}

// Decodes an SVG QR code the way a camera would see it.
std::string read_back(const kiv::test::TempDir& dir, const std::string& svg) {
    kiv::test::write_file(dir / "qr.svg", svg);
    auto png = kiv::test::run(
        {"rsvg-convert", "-o", (dir / "qr.png").string(), (dir / "qr.svg").string()});
    EXPECT_EQ(png.exit_code, 0) << png.err;
    auto read = kiv::test::run({"zbarimg", "--quiet", "--raw", (dir / "qr.png").string()});
    EXPECT_EQ(read.exit_code, 0) << read.err;
    return read.out.substr(0, read.out.find_last_not_of('\n') + 1);
}

TEST(PairingQr, SvgReadsBackAsTheLink) {
    kiv::test::TempDir dir;
    std::string id(64, 'f');
    std::vector<std::uint32_t> four{0x0A000001, 0x0A000002, 0xC0A80001, 0xAC100001};
    for (const auto& link : {pairing_link(id, "Mesa do Zé 2024", four, 50123),
                             pairing_link(id, "n", {TEN_0_0_7}, 0)}) {
        auto svg = qr_svg(link);
        ASSERT_TRUE(svg);
        EXPECT_EQ(read_back(dir, *svg), link);
        EXPECT_TRUE(svg->starts_with("<?xml"));
        std::smatch width;
        ASSERT_TRUE(std::regex_search(*svg, width, std::regex(R"re(width="(\d+)")re")));
        EXPECT_GE(std::stoi(width[1]), 200);
        // The first dark square (the finder's corner) sits 4 modules in.
        std::smatch first;
        ASSERT_TRUE(std::regex_search(*svg, first, std::regex(R"re(d="M(\d+),(\d+)h(\d+))re")));
        EXPECT_EQ(first[1], first[2]);
        EXPECT_EQ(std::stoi(first[1]), 4 * std::stoi(first[3]));
    }
}

TEST(PairingQr, TooLongDataIsAnError) {
    EXPECT_FALSE(qr_svg(std::string(4000, 'x')));
}

}  // namespace
}  // namespace tessaloom
