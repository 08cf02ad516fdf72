// Stand-in for the clipboard content until the clipboard backends exist: text only.
#pragma once

#include <string>

namespace kiv::clipboard {

struct Content {
    std::string text;
};

}  // namespace kiv::clipboard
