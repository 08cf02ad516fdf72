// File names that come from a peer, made fit to be stored here.
#pragma once

#include <string>
#include <string_view>

namespace kiv::transfer {

// One name part (never holding "/"): trailing dots and blanks go ("arquivo" when nothing is
// left), and a name whose stem is reserved on some systems (CON, PRN, AUX, NUL, CONIN$, CONOUT$,
// COM0–9, LPT0–9, in any case) gets a leading underscore.
std::string clean_name(std::string_view part);

}  // namespace kiv::transfer
