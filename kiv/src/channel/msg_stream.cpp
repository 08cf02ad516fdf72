#include "channel/msg_stream.hpp"

namespace kiv::channel {

std::string hevc() {
    return "hevc";
}

std::string macos() {
    return "macos";
}

std::vector<std::string> hevc_only() {
    return {hevc()};
}

}  // namespace kiv::channel

namespace kiv::json {

namespace {
constexpr std::string_view pair_text = "a tuple of size 2";
}  // namespace

void Codec<channel::PixelSize>::write(Writer& w, const channel::PixelSize& size) {
    w.begin_array();
    w.number(std::uint64_t{size.width});
    w.number(std::uint64_t{size.height});
    w.end_array();
}

Result<void> Codec<channel::PixelSize>::read(const Value& v, channel::PixelSize& out) {
    const auto* elements = v.get<Array>();
    if (!elements)
        return fail(errors::invalid_type(v, pair_text));
    if (elements->size() < 2)
        return fail(errors::invalid_length(elements->size(), pair_text));
    if (elements->size() > 2)
        return fail(errors::invalid_length(elements->size(), errors::in_sequence(2)));
    if (auto width = Codec<std::uint32_t>::read((*elements)[0], out.width); !width)
        return width;
    return Codec<std::uint32_t>::read((*elements)[1], out.height);
}

void Codec<channel::PixelSize>::debug(std::string& out, const channel::PixelSize& size) {
    fmt::format_to(std::back_inserter(out), "({}, {})", size.width, size.height);
}

}  // namespace kiv::json
