// Screens, arrangement and phone screens on the control session: the monitors each computer
// announces (Screen), where each computer's screens sit around the other's (Arrange, the newer
// decision winning on both sides) and the map of where each phone's screen is shown
// (PhoneScreens), kept in step between computers and told to the phones.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "channel/msg.hpp"
#include "coordinates.hpp"
#include "daemon/session.hpp"
#include "daemon/state.hpp"

namespace kiv::daemon {

// Every phone entry is kept in settings.json and sent to every computer: a received map larger
// than this is refused, and entries for new phones stop being taken once the map holds this many.
inline constexpr std::size_t MAX_PHONE_SCREENS = 256;

// The Screen message announcing these monitors.
channel::Screen screen_of(const std::vector<Rect>& monitors);

// What a session sends of these as it opens: Screen when this machine can be controlled, Arrange
// when the peer has a placement here.
void send_screen_and_arrange(const State& state, const std::string& id, channel::Channel& channel);

// Handlers of the messages of a computer.
void on_screen(Session& session, const channel::Screen& screen);
void on_arrange(Session& session, const channel::Arrange& arrange);
void on_phone_screens(Session& session, const channel::PhoneScreens& message);

// On a computer's introduction: the side whose identifier sorts first places a computer that
// has no placement to its right, unless a default edge was given at start.
void place_by_default(Session& session);

// Tells every connected phone where its screen is shown and every connected computer the map.
void announce_to_phones(State& state);

}  // namespace kiv::daemon
