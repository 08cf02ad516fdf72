// Remote input on the controlled machine: the `Input` messages of the peer that has the user's
// keyboard and mouse, accepted only from a placed computer while this machine may be controlled,
// translated between shortcut conventions when asked, and injected. Control ends with a Leave,
// with any event refused while injecting (settings changed meanwhile) and with the session.
#pragma once

#include <optional>

#include "daemon/state.hpp"
#include "input/event.hpp"
#include "input/inject.hpp"
#include "input/shortcuts.hpp"

namespace kiv::daemon {

struct Session;

// What one control session injects for its peer; touched only by the session's thread.
class RemoteInput {
  public:
    RemoteInput() = default;
    RemoteInput(const RemoteInput&) = delete;
    RemoteInput& operator=(const RemoteInput&) = delete;

    void on_input(Session& session, const input::InputEvent& received);
    // The session ends: releases whatever the injector still holds.
    void end(State& state);

    bool injecting() const { return injecting_; }
    // The injector once the first input was accepted; the drag rules read and change its
    // left button on the session's thread.
    input::Injector* injector() { return injector_ ? &*injector_ : nullptr; }

  private:
    bool accepts(Session& session, const input::InputEvent& event);
    bool ensure_injector(State& state);
    void enter(Session& session, const input::InputEvent& event);
    void leave(Session& session, const input::InputEvent& event);
    void key(const input::InputEvent::Key& key);
    void inject_strokes(const std::vector<input::shortcuts::Stroke>& strokes);

    std::optional<input::Injector> injector_;
    std::optional<input::shortcuts::Translator> translator_;
    bool injecting_ = false;
};

}  // namespace kiv::daemon
