// A desk window as the user on the viewer's X server meets it: found by the process that shows
// it, focused, and given clicks and keys through XTest, the close shortcut among them; and the
// pictures desks keep of what they show (KIV_VIEW_SNAPSHOT).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <vector>

#include "png/png.hpp"

using Display = struct _XDisplay;

namespace kiv::test {

// The viewable top-level window of process `pid` (its _NET_WM_PID), waiting up to `timeout`; 0
// when none. A viewer shows its window only once the renderer has it, so the first viewable one
// is the one it keeps.
unsigned long window_of_process(Display* display, pid_t pid,
                                std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Gives `window` the keyboard focus.
void focus(Display* display, unsigned long window);

// Presses the keys (X key symbols) in order, then releases them in reverse.
void press_keys(Display* display, std::initializer_list<unsigned long> keysyms);

// Moves the pointer to (x, y) on the root window and clicks the left button.
void click_at(Display* display, int x, int y);

// Super+Alt+W into `window`, the desk's close shortcut, until `closed` holds (up to ten tries a
// second apart): a viewer takes keys only once it has seen its focus, which a loaded machine may
// deliver after the keys. Whether it closed.
bool close_with_shortcut(Display* display, unsigned long window,
                         const std::function<bool()>& closed);

// Each new version of the picture file the desks write within `time`, up to `count` of them.
std::vector<png::Picture> snapshots(const std::filesystem::path& file, std::size_t count,
                                    std::chrono::milliseconds time);

// Whether the picture's pixel at (fx, fy) of its size is `colour` (0xRRGGBB), within the codec's
// error.
bool shows(const png::Picture& picture, double fx, double fy, std::uint32_t colour);

}  // namespace kiv::test
