// JSON string quoting as peers and configuration files expect it: only the quotation mark, the
// reverse solidus and characters below U+0020 are escaped; everything else is written as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace kiv::json {
void append_string(std::string& out, std::string_view text);
}  // namespace kiv::json
