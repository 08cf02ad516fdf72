#include "support/input_print.hpp"

namespace kiv::input {

void PrintTo(const InputEvent& event, std::ostream* out) {
    *out << json::debug(event);
}

}  // namespace kiv::input
