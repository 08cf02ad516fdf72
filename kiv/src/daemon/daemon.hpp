// The core daemon: `start` brings it up (identity, listener, mDNS, settings, the shared state,
// audio, the super host) and starts its four threads: the clipboard watcher, the accept loop,
// the discovery consumer and the maintenance loop. The returned handle is what the application
// shell and the headless front end keep and call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/hooks.hpp"
#include "daemon/state.hpp"
#include "daemon/status.hpp"
#include "error.hpp"
#include "settings.hpp"

namespace kiv::daemon {

class Daemon {
  public:
    explicit Daemon(StateRef state) : state_(std::move(state)) {}

    const StateRef& state() const { return state_; }
    // The TCP port peers connect to, as advertised.
    std::uint16_t port() const { return state_->port; }
    // Withdraws the advertisement and ends every control session, for a process about to exit.
    void stop();

    // A copy of what the interface shows: this machine, every paired peer, the settings.
    Status status() const;
    // Takes the user's new settings whole: stamps what the user changed, stores and saves them,
    // tells the peers concerned. A placement or phone entry older than the one held now (a copy
    // made before a peer's change arrived, or one without "at") leaves the newer one in place;
    // the result says which, one line each. Fails only when the settings cannot be saved; the
    // new settings are then held but not sent anywhere.
    Result<std::vector<std::string>> apply(settings::Settings fresh) const;
    // Removes the peer from the peer store, ends its session and drops its placement.
    Result<void> forget(const std::string& id) const;
    // Asks a phone to start mirroring its screen here.
    Result<void> ask_mirror(const std::string& phone_id) const;
    // Stops a phone's mirror here and tells the phone.
    void stop_mirror(const std::string& phone_id) const;
    // Sends one file to a paired peer over a connection of its own and waits for the whole
    // transfer; gives the path the peer saved it under. The file is opened before the peer is
    // dialled, so a folder or a missing file fails before anything reaches the peer.
    Result<std::string> send_file(const std::filesystem::path& path, const std::string& id) const;

  private:
    StateRef state_;
};

// Starts the daemon. `default_edge` places every peer without a placement at that edge and
// starts input capture at once. On error nothing is left running.
Result<Daemon> start(std::optional<settings::Edge> default_edge, Timing timing = {});

// The callbacks the audio service gets, each with its own reference to the state.
audio::Hooks audio_hooks(const StateRef& state);

// Sends a message on the peer's control session; "sem sessão" when it has none.
Result<void> send_on_session(const State& state, const std::string& id, const channel::Msg& msg);

}  // namespace kiv::daemon
