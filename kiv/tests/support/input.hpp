// Input helpers of the tests: readable input events in failure messages, and the folder of the
// file-backed input stand-in that a daemon started with KIV_TEST_INPUT reads.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "input/event.hpp"
#include "input/memory_standin.hpp"
#include "input/rect.hpp"

namespace kiv::input {

void PrintTo(const InputEvent& event, std::ostream* out);

}  // namespace kiv::input

namespace kiv::test {

// Writes `monitors` as the displays of the stand-in folder `folder` (created when missing) and
// returns the folder as the value for KIV_TEST_INPUT.
std::string input_folder(const std::filesystem::path& folder,
                         const std::vector<input::Rect>& monitors);

// The memory-backed input platform with one full-HD display and the real clock, made this
// process's platform on first use.
input::MemoryPlatform& memory_platform();

}  // namespace kiv::test
