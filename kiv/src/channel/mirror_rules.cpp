#include "channel/mirror_rules.hpp"

#include <fmt/format.h>

namespace kiv::channel {

namespace {

// Flags byte and eight bytes the computer passes on unread, then at least one picture byte.
constexpr std::size_t frame_header = 9;

}  // namespace

std::optional<std::string> mirror_target(const PhoneScreenMap& screens, std::string_view phone_id,
                                         std::string_view self_id, std::string_view device_name) {
    auto entry = screens.find(std::string(phone_id));
    if (entry == screens.end() || entry->second.computer != self_id || !entry->second.monitor)
        return std::nullopt;
    return fmt::format("Monitor {} · {}", *entry->second.monitor, device_name);
}

std::optional<std::string_view> mirror_refusal(std::string_view codec, bool can_show) {
    if (codec != "h264")
        return "codec";
    if (!can_show)
        return "noviewer";
    return std::nullopt;
}

std::optional<PhoneFrame> parse_phone_frame(std::span<const std::uint8_t> payload) {
    if (payload.size() <= frame_header)
        return std::nullopt;
    return PhoneFrame{.payload = payload, .keyframe = (payload[0] & 1) != 0};
}

std::uint32_t shown_rotation(std::uint32_t rotation) {
    return rotation % 360;
}

ShownSize shown_size(std::uint32_t width, std::uint32_t height, std::uint32_t rotation) {
    if (shown_rotation(rotation) % 180 == 90)
        return {height, width};
    return {width, height};
}

Result<void> check_mirror_control(const Msg& message) {
    bool control = std::holds_alternative<MirrorTouch>(message) ||
                   std::holds_alternative<MirrorScroll>(message) ||
                   std::holds_alternative<MirrorKey>(message) ||
                   std::holds_alternative<MirrorText>(message) ||
                   std::holds_alternative<MirrorKeyframe>(message);
    if (!control)
        return fail("mensagem que não é de controle da tela do celular");
    return {};
}

bool sends_phone_screens_first(std::string_view self_id, std::string_view peer_id) {
    return self_id > peer_id;
}

bool merge_phone_screens(PhoneScreenMap& local, const PhoneScreenMap& received) {
    bool taken = false;
    for (const auto& [phone, screen] : received) {
        auto entry = local.find(phone);
        if (entry != local.end() && entry->second.at >= screen.at)
            continue;
        local.insert_or_assign(phone, screen);
        taken = true;
    }
    return taken;
}

}  // namespace kiv::channel
