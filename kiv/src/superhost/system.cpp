#include "process.hpp"
#include "superhost/superhost.hpp"

namespace kiv::superhost {
namespace {

class RealChild final : public DeskChild {
  public:
    explicit RealChild(process::Child child) : child_(std::move(child)) {}
    void close_input() override { child_.close_input(); }
    Result<std::optional<int>> try_wait() override { return child_.try_wait(); }
    void kill() override { (void)child_.kill(); }
    void wait() override { (void)child_.wait(); }

  private:
    process::Child child_;
};

class RealSystem final : public System {
  public:
    explicit RealSystem(std::string program) : program_(std::move(program)) {}
    std::chrono::steady_clock::time_point now() override {
        return std::chrono::steady_clock::now();
    }
    void sleep(std::chrono::milliseconds duration) override {
        std::this_thread::sleep_for(duration);
    }
    Result<std::unique_ptr<DeskChild>> start(const std::vector<std::string>& args) override {
        auto child = process::Child::start(program_, args, {.input = true, .output = false});
        if (!child)
            return fail(child.error());
        return std::make_unique<RealChild>(std::move(*child));
    }

  private:
    std::string program_;
};

Supervisor& process_supervisor() {
    // Never destroyed: its thread runs until the process ends.
    static auto* supervisor = new Supervisor(real_system(process::SELF), Timing{});
    return *supervisor;
}

}  // namespace

std::unique_ptr<System> real_system(std::string program) {
    return std::make_unique<RealSystem>(std::move(program));
}

void set_enabled(bool on) {
    process_supervisor().set_enabled(on);
}

void source_ready(std::string_view peer_id, std::string_view name, const Address& address,
                  std::uint32_t monitors) {
    process_supervisor().source_ready(peer_id, name, address, monitors);
}

void source_gone(std::string_view peer_id) {
    process_supervisor().source_gone(peer_id);
}

std::vector<std::pair<std::string, std::uint32_t>> open_desks() {
    return process_supervisor().open_desks();
}

}  // namespace kiv::superhost
