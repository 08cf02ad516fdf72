// The super host's supervision with a fake clock and launcher: desks open one at a time and at
// least the pacing apart, failed desks come back after growing pauses, desks the user closed stay
// closed, and computers that leave or change take their desks along. Also the desk child's
// command line.
#include <gtest/gtest.h>

#include <signal.h>

#include "events.hpp"
#include "superhost/superhost.hpp"

namespace kiv::superhost {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::vector<std::string> argv(std::initializer_list<const char*> items) {
    return {items.begin(), items.end()};
}

TEST(SuperhostChild, ParsesOnlyItsOwnCommandLine) {
    struct Row {
        std::vector<std::string> args;
        bool is_child;
        bool valid;
    };
    const std::vector<Row> rows = {
        {argv({"--mesa", "id", "10.0.0.2:7000"}), false, false},
        {argv({"id", "--mesa", "10.0.0.2:7000", "0"}), false, false},
        {argv({"--mesa", "id", "10.0.0.2:7000", "0", "x"}), false, false},
        {argv({"--mesa", "id", "10.0.0.2:7000", "0"}), true, true},
        {argv({"--mesa", "id", "10.0.0.2:7000", "+3"}), true, true},
        {argv({"--mesa", "id", "[fe80::1]:7000", "4294967295"}), true, true},
        {argv({"--mesa", "id", "[fe80::1%2]:7000", "1"}), true, true},
        {argv({"--mesa", "id", "10.0.0.2:porta", "0"}), true, false},
        {argv({"--mesa", "id", "10.0.0.2:70000", "0"}), true, false},
        {argv({"--mesa", "id", "10.0.0.2", "0"}), true, false},
        {argv({"--mesa", "id", "fe80::1:7000", "0"}), true, false},
        {argv({"--mesa", "id", "host.lan:7000", "0"}), true, false},
        {argv({"--mesa", "id", "10.0.0.2:7000", "4294967296"}), true, false},
        {argv({"--mesa", "id", "10.0.0.2:7000", "-1"}), true, false},
        {argv({"--mesa", "id", "10.0.0.2:7000", "++1"}), true, false},
        {argv({"--mesa", "id", "10.0.0.2:7000", ""}), true, false},
    };
    for (const auto& row : rows) {
        auto parsed = parse_child_args(row.args);
        SCOPED_TRACE(row.args[2] + " " + (row.args.size() > 3 ? row.args[3] : ""));
        ASSERT_EQ(parsed.has_value(), row.is_child);
        if (parsed) {
            EXPECT_EQ(parsed->has_value(), row.valid);
        }
    }
    auto parsed = *parse_child_args(argv({"--mesa", "peer", "[fe80::1%2]:7000", "+3"}));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->peer_id, "peer");
    EXPECT_EQ(parsed->monitor, 3u);
    EXPECT_EQ(address_text(parsed->address), "[fe80::1%2]:7000");
}

TEST(SuperhostChild, ExitCodes) {
    int opened = 0;
    auto user_closed = [&](const ChildArgs&) -> Result<int> { return ++opened, 0; };
    auto refused = [&](const ChildArgs&) -> Result<int> { return fail("recusou"); };
    EXPECT_EQ(child_main(argv({"view", "x"}), user_closed), std::nullopt);
    EXPECT_EQ(child_main(argv({"--mesa", "id", "10.0.0.2:x", "0"}), user_closed), 2);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(child_main(argv({"--mesa", "id", "10.0.0.2:7000", "0"}), user_closed), 0);
    EXPECT_EQ(child_main(argv({"--mesa", "id", "10.0.0.2:7000", "0"}), refused), 1);
    EXPECT_EQ(opened, 1);
}

TEST(SuperhostChild, AddressesRoundTrip) {
    for (const char* text : {"10.0.0.2:7000", "[::1]:1", "[2001:db8::5]:65535"}) {
        auto address = parse_address(text);
        ASSERT_TRUE(address) << text;
        EXPECT_EQ(address_text(*address), text);
    }
    EXPECT_TRUE(same_address(*parse_address("[::1]:1"), *parse_address("[::1]:1")));
    EXPECT_FALSE(same_address(*parse_address("[::1]:1"), *parse_address("[::1%3]:1")));
    EXPECT_FALSE(same_address(*parse_address("10.0.0.2:1"), *parse_address("10.0.0.2:2")));
}

constexpr int exited(int code) {
    return code << 8;
}

// A fake child: ends with status 1 when its input closes, unless it ignores that.
struct FakeProcess {
    std::vector<std::string> args;
    bool input_open = true;
    bool ignores_eof = false;
    bool killed = false;
    std::optional<int> status;
};

class FakeChild final : public DeskChild {
  public:
    explicit FakeChild(std::shared_ptr<FakeProcess> process) : process_(std::move(process)) {}
    void close_input() override {
        process_->input_open = false;
        if (!process_->ignores_eof && !process_->status)
            process_->status = exited(1);
    }
    Result<std::optional<int>> try_wait() override { return process_->status; }
    void kill() override {
        process_->killed = true;
        process_->status = SIGKILL;
    }
    void wait() override {}

  private:
    std::shared_ptr<FakeProcess> process_;
};

struct FakeWorld {
    Clock::time_point now = Clock::time_point{} + 1h;
    std::vector<std::shared_ptr<FakeProcess>> started;
    std::vector<Clock::time_point> start_times;
    int failing_starts = 0;
};

class FakeSystem final : public System {
  public:
    explicit FakeSystem(std::shared_ptr<FakeWorld> world) : world_(std::move(world)) {}
    Clock::time_point now() override { return world_->now; }
    void sleep(std::chrono::milliseconds duration) override { world_->now += duration; }
    Result<std::unique_ptr<DeskChild>> start(const std::vector<std::string>& args) override {
        if (world_->failing_starts > 0) {
            --world_->failing_starts;
            return fail("Arquivo ou diretório inexistente");
        }
        auto process = std::make_shared<FakeProcess>();
        process->args = args;
        world_->started.push_back(process);
        world_->start_times.push_back(world_->now);
        return std::make_unique<FakeChild>(process);
    }

  private:
    std::shared_ptr<FakeWorld> world_;
};

Address v4(const char* text) {
    return *parse_address(text);
}

class Supervision : public ::testing::Test {
  protected:
    Supervision() : supervisor(std::make_unique<FakeSystem>(world), Timing{.thread = false}) {
        supervisor.set_enabled(true);
    }

    // Passes every 500 ms for `duration`.
    void run_for(std::chrono::milliseconds duration) {
        for (auto end = world->now + duration; world->now < end;) {
            world->now += 500ms;
            supervisor.supervise_once();
        }
    }
    std::size_t changes() {
        std::size_t count = 0;
        while (auto event = events.try_recv())
            count += std::holds_alternative<events::Changed>(*event);
        return count;
    }
    std::chrono::milliseconds since_first(std::size_t start) const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(world->start_times.at(start) -
                                                                     world->start_times.front());
    }

    chan::Receiver<events::Event> events = events::subscribe();
    std::shared_ptr<FakeWorld> world = std::make_shared<FakeWorld>();
    Supervisor supervisor;
};

TEST_F(Supervision, MonitorsOpenOneAtATimeInOrder) {
    supervisor.source_ready("b-peer", "Beta", v4("10.0.0.3:7000"), 1);
    supervisor.source_ready("a-peer", "Alfa", v4("10.0.0.2:7000"), 2);
    ASSERT_EQ(world->started.size(), 1u);  // Beta's offer started its desk at once
    run_for(10s);
    ASSERT_EQ(world->started.size(), 3u);
    EXPECT_EQ(world->started[1]->args, argv({"--mesa", "a-peer", "10.0.0.2:7000", "0"}));
    EXPECT_EQ(world->started[2]->args, argv({"--mesa", "a-peer", "10.0.0.2:7000", "1"}));
    EXPECT_EQ(since_first(1), 2500ms);
    EXPECT_EQ(since_first(2), 5000ms);
    using Open = std::vector<std::pair<std::string, std::uint32_t>>;
    EXPECT_EQ(supervisor.open_desks(), (Open{{"Alfa", 1}, {"Alfa", 2}, {"Beta", 1}}));
    supervisor.source_ready("z", "Zero", v4("10.0.0.9:7000"), 0);
    run_for(10s);
    EXPECT_EQ(world->started.size(), 3u);
}

TEST_F(Supervision, FailuresBackOffAndAreNeverForgotten) {
    supervisor.source_ready("p", "P", v4("10.0.0.2:7000"), 1);
    std::vector<std::chrono::milliseconds> pauses;
    for (int round = 0; round < 5; ++round) {
        world->started.back()->status = round == 2 ? SIGSEGV : exited(1);
        supervisor.supervise_once();
        const auto died = world->now;
        run_for(40s);
        pauses.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
            world->start_times.back() - died));
    }
    // A start that worked in between does not reset the count; a signal counts as a failure.
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{4s, 8s, 16s, 30s, 30s}));
    EXPECT_EQ(failure_pause(100), 30s);
}

TEST_F(Supervision, FailedStartsWaitTenSeconds) {
    world->failing_starts = 1;
    supervisor.source_ready("p", "P", v4("10.0.0.2:7000"), 1);
    EXPECT_TRUE(world->started.empty());
    run_for(9500ms);
    EXPECT_TRUE(world->started.empty());
    run_for(500ms);
    EXPECT_EQ(world->started.size(), 1u);
}

TEST_F(Supervision, ClosedByTheUserStaysClosedUntilTheOfferChanges) {
    supervisor.source_ready("p", "P", v4("10.0.0.2:7000"), 1);
    world->started.back()->status = exited(0);
    run_for(60s);
    supervisor.source_ready("p", "P", v4("10.0.0.2:7000"), 1);
    run_for(10s);
    EXPECT_EQ(world->started.size(), 1u);
    EXPECT_TRUE(supervisor.open_desks().empty());
    supervisor.source_ready("p", "P", v4("10.0.0.2:7000"), 2);
    run_for(5s);
    EXPECT_EQ(world->started.size(), 3u);
}

TEST_F(Supervision, ChangedOfferRestartsAllOfThatComputersDesks) {
    supervisor.source_ready("p", "P", v4("10.0.0.2:7000"), 2);
    run_for(3s);
    ASSERT_EQ(world->started.size(), 2u);
    supervisor.source_ready("p", "P", v4("10.0.0.2:7001"), 2);
    EXPECT_FALSE(world->started[0]->input_open);
    EXPECT_FALSE(world->started[1]->input_open);
    run_for(5s);
    ASSERT_EQ(world->started.size(), 4u);
    EXPECT_EQ(world->started[3]->args[2], "10.0.0.2:7001");
}

TEST_F(Supervision, AComputerThatLeavesTakesItsDesks) {
    supervisor.source_gone("never-offered");
    EXPECT_EQ(changes(), 0u);
    supervisor.set_enabled(false);
    supervisor.source_ready("p", "P", v4("10.0.0.2:7000"), 2);
    changes();
    supervisor.source_gone("p");  // nothing ran while off, and still the listeners hear of it
    EXPECT_EQ(changes(), 1u);
    supervisor.set_enabled(true);
    EXPECT_TRUE(world->started.empty());  // gone sources open nothing
}

TEST_F(Supervision, SwitchingOffStopsEveryChildAndTellsOnce) {
    supervisor.source_ready("a", "A", v4("10.0.0.2:7000"), 2);
    supervisor.source_ready("b", "B", v4("10.0.0.3:7000"), 2);
    run_for(10s);
    ASSERT_EQ(world->started.size(), 4u);
    world->started[2]->ignores_eof = true;
    changes();
    const auto before = world->now;
    supervisor.set_enabled(false);
    EXPECT_EQ(changes(), 1u);
    EXPECT_TRUE(supervisor.open_desks().empty());
    for (const auto& process : world->started)
        EXPECT_FALSE(process->input_open);
    EXPECT_TRUE(world->started[2]->killed);
    EXPECT_FALSE(world->started[0]->killed);
    EXPECT_GE(world->now - before, 6s);
    // On again with the sources known: the first desk at once, the next one the pacing later.
    supervisor.set_enabled(true);
    EXPECT_EQ(world->started.size(), 5u);
    run_for(2s);
    EXPECT_EQ(world->started.size(), 5u);
    run_for(500ms);
    EXPECT_EQ(world->started.size(), 6u);
}

}  // namespace
}  // namespace kiv::superhost
