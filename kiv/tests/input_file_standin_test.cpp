// The file-backed stand-in in process: monitors read from disk on every call, tap lines fed
// through the FIFO reaching the capture's queue in order, and actions, verdicts and posted
// events landing in the log with their monotonic times.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "input/capture.hpp"
#include "input/file_standin.hpp"
#include "input/inject.hpp"
#include "json/value.hpp"
#include "support/input.hpp"
#include "support/support.hpp"

namespace kiv::input {
namespace {

using namespace std::chrono_literals;

std::vector<json::Value> log_lines(const test::TempDir& dir) {
    std::vector<json::Value> lines;
    std::istringstream text(test::read_file(dir / "log.jsonl"));
    for (std::string line; std::getline(text, line);) {
        auto value = json::parse(line);
        EXPECT_TRUE(value) << line;
        if (value)
            lines.push_back(std::move(*value));
    }
    return lines;
}

// The log once it holds `count` lines (or what it holds after a few seconds).
std::vector<json::Value> lines_when(const test::TempDir& dir, std::size_t count) {
    auto lines = log_lines(dir);
    for (int i = 0; i < 1000 && lines.size() < count; ++i) {
        std::this_thread::sleep_for(5ms);
        lines = log_lines(dir);
    }
    return lines;
}

std::string text_of(const json::Value& line, const std::string& key) {
    for (const auto& member : *line.get<json::Object>()) {
        if (member.key == key)
            if (const auto* text = member.value.get<std::string>())
                return *text;
    }
    return {};
}

std::uint64_t ns_of(const json::Value& line) {
    for (const auto& member : *line.get<json::Object>()) {
        if (member.key == "ns")
            return json::from_value<std::uint64_t>(member.value).value_or(0);
    }
    return 0;
}

TEST(FileStandin, ReadsMonitorsAndTheDragPasteboardOnEveryCall) {
    test::TempDir dir;
    FilePlatform platform(dir.path());
    EXPECT_FALSE(platform.displays());
    EXPECT_FALSE(controllable_screen(platform));

    test::write_file(dir / "monitors.json",
                     R"({"displays": [{"x": 0, "y": 0, "w": 1920, "h": 1080}]})");
    EXPECT_EQ(local_monitors(platform), std::vector<Rect>{(Rect{0, 0, 1920, 1080})});
    test::write_file(dir / "monitors.json", R"({"displays": [{"x": 0, "y": 0, "w": 800, "h": 600},
        {"x": 800, "y": 0, "w": 800, "h": 600}], "main": 1})");
    auto local = local_monitors(platform);
    EXPECT_EQ(local.size(), 2u);
    EXPECT_EQ(monitor_numbers(platform, local), (std::vector<std::uint32_t>{2, 1}));
    test::write_file(dir / "monitors.json", "{nope");
    EXPECT_TRUE(local_monitors(platform).empty());

    EXPECT_EQ(platform.dragged_files().change_count, 0);
    test::write_file(dir / "drag.json", R"({"change_count": 4, "paths": ["/tmp/a b.txt"]})");
    auto drag = platform.dragged_files();
    EXPECT_EQ(drag.change_count, 4);
    EXPECT_EQ(drag.paths, std::vector<std::filesystem::path>{"/tmp/a b.txt"});

    EXPECT_FALSE(platform.unusable_reason());
    test::write_file(dir / "unusable", "sem acesso");
    EXPECT_EQ(platform.unusable_reason(), "sem acesso");
}

TEST(FileStandin, FedEventsReachTheQueueInOrderAndEverythingIsLogged) {
    test::TempDir dir;
    test::write_file(dir / "monitors.json",
                     R"({"displays": [{"x": 0, "y": 0, "w": 1920, "h": 1080}]})");
    capture::Capture capture;  // outlives the platform, whose destruction ends the tap thread
    FilePlatform platform(dir.path());
    auto before = Clock::now();
    auto events = capture.start(platform);
    ASSERT_TRUE(events);
    capture.set_peer(PeerSetup{std::nullopt,
                               false,
                               settings::PassMode::Touch,
                               settings::Edge::Right,
                               {{0, 0, 1920, 1080}}});

    int fifo = ::open((dir / "tap").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    std::string lines = R"({"kind": "motion", "x": 1919.5, "y": 540, "dx": 3, "dy": 0})"
                        "\n"
                        R"({"kind": "nothing"})"
                        "\n"
                        R"({"kind": "key", "code": 30, "hid": 4, "down": true})"
                        "\n"
                        R"({"kind": "key", "code": 30, "hid": 4, "down": false, "marked": true})"
                        "\n"
                        R"({"kind": "scroll", "dx": 0, "dy": 2})"
                        "\n";
    ASSERT_EQ(::write(fifo, lines.data(), lines.size()), ssize_t(lines.size()));
    ::close(fifo);

    std::vector<InputEvent> received;
    while (received.size() < 3) {
        auto event = events->recv_timeout(10s);
        ASSERT_TRUE(event);
        received.push_back(std::move(*event));
    }
    EXPECT_EQ(received, (std::vector<InputEvent>{{InputEvent::Enter{0, 540}},
                                                 {InputEvent::Key{4, true}},
                                                 {InputEvent::Scroll{0, 3}}}));
    // The verdict of a line is logged once the capture has decided on it.
    auto log = lines_when(dir, 7);
    auto injector = Injector::create(platform);
    ASSERT_TRUE(injector);
    injector->handle({InputEvent::Key{0x04, true}});
    log = lines_when(dir, 8);
    std::vector<std::string> seen;
    for (const auto& line : log)
        seen.push_back(text_of(line, "what") + text_of(line, "verdict") + text_of(line, "event"));
    EXPECT_EQ(seen, (std::vector<std::string>{"tap", "detach", "verdictswallow", "invalid",
                                              "verdictswallow", "verdictpass", "verdictswallow",
                                              "postedkey"}));
    std::uint64_t last = std::uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(before.time_since_epoch()).count());
    for (const auto& line : log) {
        EXPECT_GE(ns_of(line), last);
        last = ns_of(line);
    }
}

}  // namespace
}  // namespace kiv::input
