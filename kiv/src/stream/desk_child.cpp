#include "stream/desk_child.hpp"

#include "say.hpp"
#include "stream/desk.hpp"
#include "superhost/superhost.hpp"

namespace kiv::stream::desk {
namespace {

constexpr std::uint32_t CHILD_FPS = 60;
constexpr std::uint32_t CHILD_MAX_KBPS = 60'000;

HostAddress host_address(const superhost::Address& address) {
    if (const auto* v4 = std::get_if<sockaddr_in>(&address))
        return {v4->sin_addr, ntohs(v4->sin_port)};
    const auto& v6 = std::get<sockaddr_in6>(address);
    return {v6.sin6_addr, ntohs(v6.sin6_port)};
}

Result<int> open_desk(const superhost::ChildArgs& args) {
    // The super host's daemon owns the log file; its desk children only append to it.
    keep_log_unrotated();
    OpenOptions options{
        .target = Direct{args.peer_id, host_address(args.address)},
        .monitor = args.monitor,
        .fps = CHILD_FPS,
        .max_kbps = CHILD_MAX_KBPS,
        .follow_parent = true,
    };
    auto ended = desk::open(options);
    say_flush();
    if (!ended)
        return fail(ended.error());
    return *ended ? 1 : 0;
}

}  // namespace

std::optional<int> child_main(std::span<const std::string> args) {
    return superhost::child_main(args, open_desk);
}

}  // namespace kiv::stream::desk
