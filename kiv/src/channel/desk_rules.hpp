// Decisions a remote-desk host, viewer and super host take from the desk messages: clock offset,
// codec, rate and frame-rate limits, virtual-display size, labels, and the port a desk is dialled
// at. Pure functions; the sessions that do the I/O call them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "channel/msg_stream.hpp"

namespace kiv::channel {

// One completed clock exchange, wall-clock microseconds: the viewer's time when it sent the
// request, its time when the answer arrived, and the host's time in the answer.
struct ClockSample {
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    std::uint64_t host = 0;
};

// The host clock minus the viewer clock, from the exchange with the smallest round trip (the
// earliest of equal ones); none without exchanges. Saturates to the signed 64-bit range.
std::optional<std::int64_t> clock_offset(std::span<const ClockSample> samples);

// The first of the viewer's codecs that the host can send ("hevc" or "h264", exact case).
std::optional<std::string> choose_codec(std::span<const std::string> viewer_codecs);
// The DeskBye reason when there is none, naming the viewer's list.
std::string no_common_codec_reason(std::span<const std::string> viewer_codecs);
// The host's own error then, for its log.
std::string viewer_codecs_error(std::string_view viewer_name,
                                std::span<const std::string> viewer_codecs);

// The host's rate control, in kbps, from the viewer's max_kbps.
struct RateLimits {
    std::uint32_t floor = 0;
    std::uint32_t ceiling = 0;
    std::uint32_t start = 0;
};
RateLimits rate_limits(std::uint32_t max_kbps);

// The frame rate the host captures at for the viewer's fps.
std::uint32_t desk_fps(std::uint32_t requested_fps);

// The virtual display that fits the viewer's screen, when its view is large enough.
std::optional<PixelSize> virtual_display_size(std::optional<PixelSize> view);

// The DeskReady label "{name} · monitor {index + 1}".
std::string desk_name(std::string_view device_name, std::uint32_t monitor_index);

// The monitors a computer offers in DeskSource: exactly those a desk can open here (none where
// nothing can be captured, so that a super host opens no desk bound to fail).
std::uint32_t offered_monitors(std::size_t physical_monitors);

// The TCP port the super host dials a source's desks at: the port of its DeskSource, else (a
// DeskSource without port reads as 0) the port the peer advertises in discovery; none when
// neither is usable, so nothing dials port 0.
std::optional<std::uint16_t> desk_dial_port(const DeskSource& source,
                                            std::optional<std::uint16_t> discovered);

}  // namespace kiv::channel
