#include "shell/qr.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>
#include <qrcodegen/qrcodegen.hpp>

#include "shell/helpers.hpp"

namespace tessaloom {
namespace {

using qrcodegen::QrCode;
using qrcodegen::QrSegment;

constexpr std::size_t NAME_LIMIT = 20;

enum Mode { BYTE, ALNUM, NUMERIC, MODES };

bool encodable(char c, Mode mode) {
    static constexpr std::string_view ALNUM_SET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
    if (mode == NUMERIC)
        return c >= '0' && c <= '9';
    if (mode == ALNUM)
        return ALNUM_SET.find(c) != std::string_view::npos;
    return true;
}

// The modes of each character for the shortest bit stream, costs counted in sixths of a bit;
// `count_bits` are the character count widths of the version range.
std::vector<Mode> cheapest_modes(std::string_view text, const std::array<int, MODES>& count_bits) {
    constexpr std::array<long, MODES> CHAR_COST{8 * 6, 33, 20};
    constexpr long NONE = std::numeric_limits<long>::max() / 4;
    std::array<long, MODES> header{};
    for (int m = 0; m < MODES; ++m)
        header[m] = (4 + count_bits[m]) * 6;
    std::vector<std::array<Mode, MODES>> came_from(text.size());
    std::array<long, MODES> cost = header;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::array<long, MODES> next;
        for (int m = 0; m < MODES; ++m) {
            next[m] = encodable(text[i], Mode(m)) ? cost[m] + CHAR_COST[m] : NONE;
            came_from[i][m] = Mode(m);
        }
        // A new segment starts on a whole bit.
        for (int to = 0; to < MODES; ++to)
            for (int from = 0; from < MODES; ++from) {
                long switched = (next[from] + 5) / 6 * 6 + header[to];
                if (from != to && next[from] < NONE && encodable(text[i], Mode(to)) &&
                    switched < next[to]) {
                    next[to] = switched;
                    came_from[i][to] = came_from[i][from];
                }
            }
        cost = next;
    }
    std::vector<Mode> modes(text.size());
    Mode mode = Mode(std::min_element(cost.begin(), cost.end()) - cost.begin());
    for (std::size_t i = text.size(); i-- > 0;) {
        Mode used = came_from[i][mode];
        modes[i] = used;
        mode = used;
    }
    return modes;
}

QrSegment segment(std::string_view part, Mode mode) {
    std::string text(part);
    if (mode == NUMERIC)
        return QrSegment::makeNumeric(text.c_str());
    if (mode == ALNUM)
        return QrSegment::makeAlphanumeric(text.c_str());
    return QrSegment::makeBytes(std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::vector<QrSegment> segments(std::string_view text, const std::array<int, MODES>& count_bits) {
    auto modes = cheapest_modes(text, count_bits);
    std::vector<QrSegment> out;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = start;
        while (end < text.size() && modes[end] == modes[start])
            ++end;
        out.push_back(segment(text.substr(start, end - start), modes[start]));
        start = end;
    }
    return out;
}

struct VersionRange {
    int first, last;
    std::array<int, MODES> count_bits;  // byte, alphanumeric, numeric
};
constexpr VersionRange RANGES[] = {
    {1, 9, {8, 9, 10}}, {10, 26, {16, 11, 12}}, {27, 40, {16, 13, 14}}};

kiv::Result<QrCode> encode(std::string_view text) {
    std::string error = "Data too long";
    for (const auto& range : RANGES) {
        try {
            return QrCode::encodeSegments(segments(text, range.count_bits), QrCode::Ecc::MEDIUM,
                                          range.first, range.last, -1, false);
        } catch (const qrcodegen::data_too_long& too_long) {
            error = too_long.what();
        }
    }
    return kiv::fail(error);
}

std::string svg(const QrCode& code) {
    constexpr int QUIET = 4;
    int modules = code.getSize() + 2 * QUIET;
    int unit = std::max(1, (200 + modules - 1) / modules);
    int width = unit * modules;
    std::string path;
    for (int y = 0; y < code.getSize(); ++y)
        for (int x = 0; x < code.getSize(); ++x)
            if (code.getModule(x, y))
                path += fmt::format("M{},{}h{}v{}h-{}z", (x + QUIET) * unit, (y + QUIET) * unit,
                                    unit, unit, unit);
    return fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"{0}\" height=\"{0}\" "
        "viewBox=\"0 0 {0} {0}\" shape-rendering=\"crispEdges\">"
        "<rect x=\"0\" y=\"0\" width=\"{0}\" height=\"{0}\" fill=\"#FFFFFF\"/>"
        "<path d=\"{1}\" fill=\"#0C0E13\"/></svg>\n",
        width, path);
}

}  // namespace

std::string pairing_link(std::string_view id, std::string_view name,
                         const std::vector<std::uint32_t>& addresses, std::uint16_t port) {
    std::string ips;
    for (auto address : addresses)
        ips += (ips.empty() ? "" : ",") + ipv4_text(address);
    return fmt::format("tessaloom://pair?v=1&id={}&name={}&ip={}&ips={}&port={}", id,
                       percent_encode(first_scalars(name, NAME_LIMIT)),
                       addresses.empty() ? "" : ipv4_text(addresses.front()), ips, port);
}

kiv::Result<std::string> qr_svg(std::string_view text) {
    auto code = encode(text);
    if (!code)
        return std::unexpected(code.error());
    return svg(*code);
}

}  // namespace tessaloom
