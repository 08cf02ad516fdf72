#include "input/keymap.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace kiv::input::keymap {
namespace {

// Usage, Linux key code.
constexpr std::array<std::pair<std::uint8_t, std::uint16_t>, 125> TABLE{{
    {0x04, 30},  {0x05, 48},  {0x06, 46},  {0x07, 32},   // A B C D
    {0x08, 18},  {0x09, 33},  {0x0A, 34},  {0x0B, 35},   // E F G H
    {0x0C, 23},  {0x0D, 36},  {0x0E, 37},  {0x0F, 38},   // I J K L
    {0x10, 50},  {0x11, 49},  {0x12, 24},  {0x13, 25},   // M N O P
    {0x14, 16},  {0x15, 19},  {0x16, 31},  {0x17, 20},   // Q R S T
    {0x18, 22},  {0x19, 47},  {0x1A, 17},  {0x1B, 45},   // U V W X
    {0x1C, 21},  {0x1D, 44},                             // Y Z
    {0x1E, 2},   {0x1F, 3},   {0x20, 4},   {0x21, 5},    // 1 2 3 4
    {0x22, 6},   {0x23, 7},   {0x24, 8},   {0x25, 9},    // 5 6 7 8
    {0x26, 10},  {0x27, 11},                             // 9 0
    {0x28, 28},  {0x29, 1},   {0x2A, 14},  {0x2B, 15},   // Return Escape Backspace Tab
    {0x2C, 57},  {0x2D, 12},  {0x2E, 13},  {0x2F, 26},   // Space - = [
    {0x30, 27},  {0x31, 43},  {0x33, 39},  {0x34, 40},   // ] \ ; '
    {0x35, 41},  {0x36, 51},  {0x37, 52},  {0x38, 53},   // ` , . /
    {0x39, 58},                                          // Caps Lock
    {0x3A, 59},  {0x3B, 60},  {0x3C, 61},  {0x3D, 62},   // F1 … F4
    {0x3E, 63},  {0x3F, 64},  {0x40, 65},  {0x41, 66},   // F5 … F8
    {0x42, 67},  {0x43, 68},  {0x44, 87},  {0x45, 88},   // F9 … F12
    {0x46, 99},  {0x47, 70},  {0x48, 119},               // Print Screen, Scroll Lock, Pause
    {0x49, 110}, {0x4A, 102}, {0x4B, 104},               // Insert Home Page Up
    {0x4C, 111}, {0x4D, 107}, {0x4E, 109},               // Delete End Page Down
    {0x4F, 106}, {0x50, 105}, {0x51, 108}, {0x52, 103},  // Right Left Down Up
    {0x53, 69},  {0x54, 98},  {0x55, 55},  {0x56, 74},   // Num Lock, keypad / * -
    {0x57, 78},  {0x58, 96},                             // keypad + Enter
    {0x59, 79},  {0x5A, 80},  {0x5B, 81},  {0x5C, 75},   // keypad 1 2 3 4
    {0x5D, 76},  {0x5E, 77},  {0x5F, 71},  {0x60, 72},   // keypad 5 6 7 8
    {0x61, 73},  {0x62, 82},  {0x63, 83},                // keypad 9 0 .
    {0x64, 86},  {0x65, 127},                            // non-US \, Application
    {0x68, 183}, {0x69, 184}, {0x6A, 185}, {0x6B, 186},  // F13 … F16
    {0x6C, 187}, {0x6D, 188}, {0x6E, 189}, {0x6F, 190},  // F17 … F20
    {0x70, 191}, {0x71, 192}, {0x72, 193}, {0x73, 194},  // F21 … F24
    {0x85, 121}, {0x87, 89},                             // keypad comma, International 1
    {0x88, 93},  {0x89, 124}, {0x8A, 92},  {0x8B, 94},   // International 2 … 5
    {0x90, 122}, {0x91, 123},                            // LANG1, LANG2
    {0xE0, 29},  {0xE1, 42},  {0xE2, 56},  {0xE3, 125},  // left Control Shift Alt GUI
    {0xE4, 97},  {0xE5, 54},  {0xE6, 100}, {0xE7, 126},  // right Control Shift Alt GUI
}};

static_assert(std::ranges::is_sorted(TABLE, {}, &std::pair<std::uint8_t, std::uint16_t>::first));

}  // namespace

std::optional<std::uint16_t> hid_to_evdev(std::uint8_t usage) {
    auto found =
        std::ranges::lower_bound(TABLE, usage, {}, &std::pair<std::uint8_t, std::uint16_t>::first);
    if (found == TABLE.end() || found->first != usage)
        return std::nullopt;
    return found->second;
}

std::optional<std::uint8_t> evdev_to_hid(std::uint16_t code) {
    auto found = std::ranges::find(TABLE, code, &std::pair<std::uint8_t, std::uint16_t>::second);
    if (found == TABLE.end())
        return std::nullopt;
    return found->first;
}

}  // namespace kiv::input::keymap
