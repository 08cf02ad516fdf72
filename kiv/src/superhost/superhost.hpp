// The super host: while it is switched on, every monitor of every computer that offers its desks
// gets a desk child process here (this executable with "--mesa"), which shows that monitor
// full-screen. Supervision starts missing children one at a time, reaps the ended ones,
// restarts failed ones after growing pauses, leaves closed ones closed, and stops the children
// of computers that left or changed. It also reads the desk child's command line and runs the
// child with the desk opener it is given (`child_main`).
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "error.hpp"
#include "guarded.hpp"

namespace kiv::superhost {

// Where a source computer accepts desk connections.
using Address = std::variant<sockaddr_in, sockaddr_in6>;
// "a.b.c.d:port", or "[v6]:port" ("[v6%scope]:port" with a scope), as the desk child reads it.
std::string address_text(const Address& address);
Result<Address> parse_address(std::string_view text);
bool same_address(const Address& a, const Address& b);

// The desk child's command line after "--mesa".
struct ChildArgs {
    std::string peer_id;
    Address address;
    std::uint32_t monitor = 0;
};
// None when `args` (after the program path) are not a desk child's; else the parsed arguments
// or the usage error.
std::optional<Result<ChildArgs>> parse_child_args(std::span<const std::string> args);

// Opens the desk and returns the viewer's result code (0: the user closed it).
using DeskOpener = std::function<Result<int>(const ChildArgs&)>;
// The process's exit code when it is a desk child, else none.
std::optional<int> child_main(std::span<const std::string> args, const DeskOpener& open);

// One running desk child as supervision sees it.
class DeskChild {
  public:
    virtual ~DeskChild() = default;
    // Closes the writing end of the child's standard input: the child ends on its own.
    virtual void close_input() = 0;
    // The wait status once the child ended, without blocking.
    virtual Result<std::optional<int>> try_wait() = 0;
    virtual void kill() = 0;
    // Waits for the end, again after interruptions.
    virtual void wait() = 0;
};

// What supervision uses of the machine; tests put a fake clock and launcher in its place.
class System {
  public:
    virtual ~System() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void sleep(std::chrono::milliseconds duration) = 0;
    // Starts a desk child with these arguments; its stdin a pipe held by the returned child,
    // stdout and stderr this process's.
    virtual Result<std::unique_ptr<DeskChild>> start(const std::vector<std::string>& args) = 0;
};

// The real machine: children are `program` (this executable by default).
std::unique_ptr<System> real_system(std::string program);

struct Timing {
    std::chrono::milliseconds pass{500};
    std::chrono::milliseconds pacing{2500};
    std::chrono::milliseconds failed_start_retry{10000};
    std::chrono::milliseconds stop_grace{6000};
    std::chrono::milliseconds stop_poll{50};
    // Whether ensure_supervisor starts the thread that runs a pass every `pass`.
    bool thread = true;
};

// The pause after the n-th failure: 4, 8, 16, then 30 s.
std::chrono::seconds failure_pause(std::uint32_t failures);

struct Source {
    std::string name;
    Address address;
    std::uint32_t monitors = 0;
};

struct Desk {
    std::unique_ptr<DeskChild> child;
    std::optional<std::chrono::steady_clock::time_point> retry_at;
    std::uint32_t failures = 0;
    bool closed_by_user = false;
};

using DeskKey = std::pair<std::string, std::uint32_t>;

struct State {
    std::map<std::string, Source> sources;
    std::map<DeskKey, Desk> desks;
    bool enabled = false;
    bool supervisor_started = false;
};

// One supervision: the process-wide one behind the free functions below, or a test's own.
class Supervisor {
  public:
    Supervisor(std::unique_ptr<System> system, Timing timing);
    ~Supervisor();
    Supervisor(const Supervisor&) = delete;
    Supervisor& operator=(const Supervisor&) = delete;

    void set_enabled(bool on);
    void source_ready(std::string_view peer_id, std::string_view name, const Address& address,
                      std::uint32_t monitors);
    void source_gone(std::string_view peer_id);
    std::vector<std::pair<std::string, std::uint32_t>> open_desks();
    // One pass of the supervisor thread.
    void supervise_once();

  private:
    using Taken = std::vector<Desk>;
    void ensure_supervisor(State& state);
    // The supervisor thread: a pass every `Timing::pass` until asked to stop.
    void supervise(std::stop_token stop);
    void sync(State& state);
    bool reap(State& state);
    // Starts the first due desk, if any; true when a start was tried.
    bool start_first_due(State& state, std::chrono::steady_clock::time_point now);
    using KeyFilter = std::function<bool(const DeskKey&)>;
    // Takes the desks out of the state, to be stopped after STATE is released.
    static Taken take_desks(State& state, const KeyFilter& wanted);
    // Stops the desks taken out of the state, with STATE released, then tells listeners.
    void stop_desks(Taken desks);
    void stop_desk(Desk& desk);

    std::unique_ptr<System> system_;
    const Timing timing_;
    Guarded<State> STATE;
    Guarded<std::optional<std::chrono::steady_clock::time_point>> LAST_SPAWN;
    std::jthread thread_;
};

// The process-wide supervision.
void set_enabled(bool on);
void source_ready(std::string_view peer_id, std::string_view name, const Address& address,
                  std::uint32_t monitors);
void source_gone(std::string_view peer_id);
// Each desk open here: the source's name and the monitor number from 1, sorted.
std::vector<std::pair<std::string, std::uint32_t>> open_desks();

}  // namespace kiv::superhost
