// Encoded frames of the synthetic screen for viewer tests: a few access units of either codec,
// each made by the capture's own software encoder, keyframes where the test asks for them.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

namespace kiv::test {

// `count` frames of a moving synthetic screen of width × height; frame 0 and the frames in
// `keyframes` are IDR frames led by their parameter sets.
std::vector<std::vector<std::uint8_t>> encoded_frames(
    bool h264, std::uint32_t width, std::uint32_t height, std::uint32_t count,
    const std::set<std::uint32_t>& keyframes = {});

}  // namespace kiv::test
