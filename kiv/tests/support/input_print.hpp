// Readable input events in test failure messages.
#pragma once

#include <ostream>

#include "input/event.hpp"

namespace kiv::input {

void PrintTo(const InputEvent& event, std::ostream* out);

}  // namespace kiv::input
