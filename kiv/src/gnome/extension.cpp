#include "gnome/extension.hpp"

#include <gio/gio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "gnome/extension_access.hpp"

namespace kiv::gnome {
namespace {

// The capture waits for these while it holds its lock: a shell that hangs must not hold it long.
constexpr std::chrono::milliseconds QUICK{1000};

bool has_shape(const Signal& signal, const char* member, const char* type) {
    return signal.member == member && signal.body &&
           g_variant_is_of_type(signal.body, G_VARIANT_TYPE(type));
}

// Record kinds, and the reasons of Released, as the extension numbers them.
enum class Record : std::uint32_t { Push, Input, Released, LeftLetGo };
constexpr const char* RELEASE_REASONS[] = {"disabled", "escape", "unconfirmed"};
// This end's bytes.
constexpr std::byte CONFIRM{1}, LET_GO{2};
constexpr int FAR_SEND_BUFFER = 4 << 20;

template <class T>
T little_endian(std::span<const std::byte> record, std::size_t at) {
    std::array<std::byte, sizeof(T)> bytes;
    std::memcpy(bytes.data(), record.data() + at, sizeof(T));
    if constexpr (std::endian::native == std::endian::big)
        std::ranges::reverse(bytes);
    return std::bit_cast<T>(bytes);
}

}  // namespace

std::string extension_state_rule() {
    return fmt::format("type='signal',sender='{}',interface='{}',member='ExtensionStateChanged'",
                       EXTENSION.name, SHELL_EXTENSIONS.interface);
}

bool is_own_state_change(const Signal& signal) {
    if (signal.interface != SHELL_EXTENSIONS.interface ||
        !has_shape(signal, "ExtensionStateChanged", "(sa{sv})"))
        return false;
    const char* uuid = nullptr;
    g_variant_get(signal.body, "(&s@a{sv})", &uuid, nullptr);
    return uuid && std::string_view(uuid) == EXTENSION_ID;
}

namespace shell {

std::optional<Event> decode(std::span<const std::byte> record) {
    if (record.size() != RECORD_BYTES)
        return std::nullopt;
    auto what = little_endian<std::uint32_t>(record, 0);
    auto a = little_endian<std::uint32_t>(record, 4), b = little_endian<std::uint32_t>(record, 8),
         c = little_endian<std::uint32_t>(record, 12);
    auto x = little_endian<double>(record, 16), y = little_endian<double>(record, 24),
         z = little_endian<double>(record, 32);
    switch (Record(what)) {
        case Record::Push:
            if (a > std::uint32_t(settings::Edge::Bottom))
                return std::nullopt;
            return Push{settings::Edge(a), x, y, z, c != 0};
        case Record::Input:
            if (a > std::uint32_t(Input::Kind::Scroll))
                return std::nullopt;
            return Input{Input::Kind(a), b, c != 0, x, y};
        case Record::Released:
            if (a >= std::size(RELEASE_REASONS))
                return std::nullopt;
            return Released{RELEASE_REASONS[a]};
        case Record::LeftLetGo:
            return LeftLetGo{};
    }
    return std::nullopt;
}

}  // namespace shell

std::unique_ptr<Channel> Channel::open() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0)
        return nullptr;
    // The extension lets go when this program falls behind by a full buffer: as long a one as the
    // system allows.
    (void)::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &FAR_SEND_BUFFER, sizeof FAR_SEND_BUFFER);
    return std::unique_ptr<Channel>(new Channel(ends[0], ends[1]));
}

Channel::~Channel() {
    ::close(own_);
    handed();
}

void Channel::handed() {
    if (far_ >= 0)
        ::close(far_);
    far_ = -1;
}

std::optional<std::vector<shell::Event>> Channel::read() {
    std::vector<shell::Event> events;
    std::array<std::byte, shell::RECORD_BYTES + 1> record;
    for (;;) {
        auto got = ::recv(own_, record.data(), record.size(), MSG_DONTWAIT);
        if (got == 0)
            return std::nullopt;
        if (got < 0)
            return errno == EAGAIN || errno == EINTR ? std::optional(std::move(events))
                                                     : std::nullopt;
        if (auto event = shell::decode(std::span(record.data(), std::size_t(got))))
            events.push_back(std::move(*event));
    }
}

void Channel::send(std::byte what) {
    (void)::send(own_, &what, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void Channel::confirm() {
    send(CONFIRM);
}

void Channel::let_go() {
    send(LET_GO);
}

bool refused_as_stranger(const Error& error) {
    return error.text().find("org.tessaloom.Kiv1.Error.NotAllowed") != std::string::npos;
}

Result<std::string> Extension::hello() {
    auto answer = bus_.call(EXTENSION, "Hello", nullptr, QUICK);
    if (!answer)
        return fail(answer.error());
    if (!g_variant_is_of_type(answer->get(), G_VARIANT_TYPE("(s)")))
        return fail("a extensão respondeu Hello num formato desconhecido");
    const char* version = nullptr;
    g_variant_get(answer->get(), "(&s)", &version);
    return std::string(version);
}

Result<Registration> Extension::register_channel(Channel& channel) {
    auto answer =
        bus_.call_with_fd(EXTENSION, "Register", g_variant_new("(h)", 0), channel.far_end(), QUICK);
    channel.handed();
    if (!answer)
        return fail(answer.error());
    if (!g_variant_is_of_type(answer->get(), G_VARIANT_TYPE("(bus)")))
        return fail("a extensão respondeu Register num formato desconhecido");
    gboolean granted = FALSE;
    guint32 pid = 0;
    const char* holder = nullptr;
    g_variant_get(answer->get(), "(bu&s)", &granted, &pid, &holder);
    return Registration{bool(granted), pid, holder};
}

Result<void> Extension::set_edges(const std::vector<EdgeSegment>& segments) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiiiu)"));
    for (const auto& s : segments)
        g_variant_builder_add(&list, "(iiiiu)", s.x1, s.y1, s.x2, s.y2, guint32(s.edge));
    auto answer = bus_.call(EXTENSION, "SetEdges", g_variant_new("(a(iiiiu))", &list), QUICK);
    if (!answer)
        return fail(answer.error());
    return {};
}

bool Extension::grab() {
    auto answer = bus_.call(EXTENSION, "Grab", nullptr, QUICK);
    if (!answer || !g_variant_is_of_type(answer->get(), G_VARIANT_TYPE("(b)")))
        return false;
    gboolean taken = FALSE;
    g_variant_get(answer->get(), "(b)", &taken);
    return taken;
}

void Extension::release(std::int32_t x, std::int32_t y) {
    (void)bus_.call(EXTENSION, "Release", g_variant_new("(ii)", x, y), QUICK);
}

void Extension::warp(std::int32_t x, std::int32_t y) {
    (void)bus_.call(EXTENSION, "Warp", g_variant_new("(ii)", x, y), QUICK);
}

std::optional<std::pair<double, double>> Extension::pointer() {
    auto answer = bus_.call(EXTENSION, "Pointer", nullptr, QUICK);
    if (!answer || !g_variant_is_of_type(answer->get(), G_VARIANT_TYPE("(dd)")))
        return std::nullopt;
    std::pair<double, double> at;
    g_variant_get(answer->get(), "(dd)", &at.first, &at.second);
    return at;
}

Result<Drags> Extension::drags() {
    auto answer = bus_.call(EXTENSION, "DraggedFiles", nullptr, QUICK);
    if (!answer)
        return fail(answer.error());
    if (!g_variant_is_of_type(answer->get(), G_VARIANT_TYPE("(xs)")))
        return fail("a extensão respondeu DraggedFiles num formato desconhecido");
    gint64 begun = 0;
    const char* uris = nullptr;
    g_variant_get(answer->get(), "(x&s)", &begun, &uris);
    return Drags{begun, uris};
}

void Extension::end_drag() {
    (void)bus_.call(EXTENSION, "EndDrag", nullptr, QUICK);
}

}  // namespace kiv::gnome
