#include "awake.hpp"

#include <mutex>

#include "say.hpp"

namespace kiv::awake {
namespace {

class NoAppNap final : public Backend {
  public:
    bool take() override { return true; }
    void release() override {}
};

Backend* no_app_nap() {
    static NoAppNap none;
    return &none;
}

struct State {
    std::mutex lock;
    Backend* backend = no_app_nap();
    bool held = false;
};

State& state() {
    static State instance;
    return instance;
}

}  // namespace

void set(bool on) {
    auto& s = state();
    std::lock_guard guard(s.lock);
    if (on == s.held)
        return;
    if (s.held) {
        s.held = false;
        s.backend->release();
        say("atividade do sistema solta (nenhum aparelho ligado)");
    } else if (s.backend->take()) {
        s.held = true;
        say("atividade do sistema segurada (aparelho ligado)");
    }
}

void use_backend(Backend* backend) {
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.backend = backend != nullptr ? backend : no_app_nap();
    s.held = false;
}

}  // namespace kiv::awake
