#include <sys/wait.h>

#include <algorithm>

#include "events.hpp"
#include "say.hpp"
#include "superhost/superhost.hpp"
#include "text.hpp"

namespace kiv::superhost {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t MAX_PAUSE_SHIFT = 4;
constexpr std::chrono::seconds MAX_PAUSE{30};

const auto ANY_DESK = [](const DeskKey&) { return true; };

auto of_source(std::string_view peer_id) {
    return [peer_id](const DeskKey& key) { return key.first == peer_id; };
}

bool closed_by_user(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string source_name(const State& state, const std::string& peer_id) {
    auto source = state.sources.find(peer_id);
    return text::escape_control(source == state.sources.end() ? peer_id : source->second.name);
}

}  // namespace

std::chrono::seconds failure_pause(std::uint32_t failures) {
    return std::min(std::chrono::seconds(2u << std::min(failures, MAX_PAUSE_SHIFT)), MAX_PAUSE);
}

Supervisor::Supervisor(std::unique_ptr<System> system, Timing timing)
    : system_(std::move(system)), timing_(timing) {}

Supervisor::~Supervisor() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    stop_desks(STATE.with([](State& state) { return take_desks(state, ANY_DESK); }));
}

void Supervisor::set_enabled(bool on) {
    auto taken = STATE.with([&](State& state) -> std::optional<Taken> {
        if (state.enabled == on)
            return std::nullopt;
        state.enabled = on;
        // Switched on, the entries are only records (no child runs while off) and go unstopped.
        Taken desks = take_desks(state, ANY_DESK);
        if (on)
            sync(state);
        ensure_supervisor(state);
        return on ? std::nullopt : std::optional(std::move(desks));
    });
    if (taken)
        stop_desks(std::move(*taken));
}

void Supervisor::source_ready(std::string_view peer_id, std::string_view name,
                              const Address& address, std::uint32_t monitors) {
    debugf("super host: {} oferece {} monitores em {}", peer_id, monitors, address_text(address));
    auto taken = STATE.with([&](State& state) -> std::optional<Taken> {
        Source fresh{std::string(name), address, monitors};
        auto [entry, inserted] = state.sources.try_emplace(std::string(peer_id), fresh);
        std::optional<Taken> out;
        if (!inserted) {
            const Source& earlier = entry->second;
            bool changed = !same_address(earlier.address, address) || earlier.monitors != monitors;
            entry->second = std::move(fresh);
            if (changed)
                out = take_desks(state, of_source(peer_id));
        }
        sync(state);
        ensure_supervisor(state);
        return out;
    });
    if (taken)
        stop_desks(std::move(*taken));
}

void Supervisor::source_gone(std::string_view peer_id) {
    auto taken = STATE.with([&](State& state) -> std::optional<Taken> {
        if (state.sources.erase(std::string(peer_id)) == 0)
            return std::nullopt;
        return take_desks(state, of_source(peer_id));
    });
    if (taken)
        stop_desks(std::move(*taken));
}

std::vector<std::pair<std::string, std::uint32_t>> Supervisor::open_desks() {
    auto open = STATE.with([](const State& state) {
        std::vector<std::pair<std::string, std::uint32_t>> out;
        for (const auto& [key, desk] : state.desks) {
            auto source = state.sources.find(key.first);
            if (desk.child && source != state.sources.end())
                out.emplace_back(source->second.name, key.second + 1);
        }
        return out;
    });
    std::ranges::sort(open);
    return open;
}

void Supervisor::supervise_once() {
    STATE.with([&](State& state) { sync(state); });
}

void Supervisor::ensure_supervisor(State& state) {
    if (state.supervisor_started)
        return;
    state.supervisor_started = true;
    if (!timing_.thread)
        return;
    thread_ = std::jthread([this](std::stop_token stop) { supervise(stop); });
}

void Supervisor::supervise(std::stop_token stop) {
    while (!stop.stop_requested()) {
        std::this_thread::sleep_for(timing_.pass);
        supervise_once();
    }
}

void Supervisor::sync(State& state) {
    if (!state.enabled)
        return;
    if (reap(state))
        events::emit(events::Changed{});
    LAST_SPAWN.with([&](std::optional<Clock::time_point>& last) {
        const auto now = system_->now();
        if (last && (now < *last || now - *last < timing_.pacing))
            return;
        if (start_first_due(state, now))
            last = now;
    });
}

bool Supervisor::reap(State& state) {
    bool reaped = false;
    for (auto& [key, desk] : state.desks) {
        if (!desk.child)
            continue;
        auto status = desk.child->try_wait();
        if (!status || !*status)
            continue;
        desk.child.reset();
        reaped = true;
        const auto& [peer_id, monitor] = key;
        if (closed_by_user(**status)) {
            desk.closed_by_user = true;
            sayf("mesa do monitor {} fechada pelo usuário", monitor + 1);
            continue;
        }
        desk.failures += 1;
        const auto pause = failure_pause(desk.failures);
        desk.retry_at = system_->now() + pause;
        sayf("a mesa do monitor {} de {} caiu; tentando de novo em {} s", monitor + 1,
             source_name(state, peer_id), pause.count());
    }
    return reaped;
}

bool Supervisor::start_first_due(State& state, Clock::time_point now) {
    // std::map keeps the sources in byte order of their identifiers, and a desk's monitors follow.
    for (const auto& [peer_id, source] : state.sources) {
        for (std::uint32_t monitor = 0; monitor < source.monitors; ++monitor) {
            Desk& desk = state.desks[{peer_id, monitor}];
            bool due =
                !desk.child && !desk.closed_by_user && (!desk.retry_at || *desk.retry_at <= now);
            if (!due)
                continue;
            const auto name = text::escape_control(source.name);
            auto child = system_->start(
                {"--mesa", peer_id, address_text(source.address), std::to_string(monitor)});
            if (child) {
                desk.child = std::move(*child);
                desk.retry_at.reset();
                sayf("abrindo a mesa do monitor {} de {}", monitor + 1, name);
                events::emit(events::Changed{});
            } else {
                desk.failures += 1;
                desk.retry_at = now + timing_.failed_start_retry;
                sayf("não consegui abrir a mesa do monitor {} de {}: {}", monitor + 1, name,
                     child.error().chain());
            }
            return true;
        }
    }
    return false;
}

Supervisor::Taken Supervisor::take_desks(State& state, const KeyFilter& wanted) {
    Taken taken;
    for (auto desk = state.desks.begin(); desk != state.desks.end();) {
        if (wanted(desk->first)) {
            taken.push_back(std::move(desk->second));
            desk = state.desks.erase(desk);
        } else {
            ++desk;
        }
    }
    return taken;
}

void Supervisor::stop_desks(Taken desks) {
    for (Desk& desk : desks)
        stop_desk(desk);
    events::emit(events::Changed{});
}

void Supervisor::stop_desk(Desk& desk) {
    if (!desk.child)
        return;
    desk.child->close_input();
    const auto deadline = system_->now() + timing_.stop_grace;
    while (true) {
        auto status = desk.child->try_wait();
        if (!status)
            break;
        if (*status) {
            desk.child.reset();
            return;
        }
        if (system_->now() >= deadline)
            break;
        system_->sleep(timing_.stop_poll);
    }
    desk.child->kill();
    desk.child->wait();
    desk.child.reset();
}

}  // namespace kiv::superhost
