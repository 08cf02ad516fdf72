// The Linux sources of the link description: an rtnetlink route query for the outgoing
// interface and nl80211 for the radio values of an associated Wi-Fi interface.
#include <linux/nl80211.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/netlink.h>
#include <sys/socket.h>

#include <memory>

#include "net/link_info.hpp"

namespace kiv::net {
namespace {

// The kernel answers at once; the bound only keeps a broken netlink from hanging the caller.
constexpr timeval NETLINK_PATIENCE{1, 0};

struct SocketFree {
    void operator()(nl_sock* sock) const { nl_socket_free(sock); }
};
struct MsgFree {
    void operator()(nl_msg* msg) const { nlmsg_free(msg); }
};
struct CbFree {
    void operator()(nl_cb* cb) const { nl_cb_put(cb); }
};
using Socket = std::unique_ptr<nl_sock, SocketFree>;
using Message = std::unique_ptr<nl_msg, MsgFree>;

Socket connect_netlink(int protocol) {
    Socket sock(nl_socket_alloc());
    if (!sock)
        return nullptr;
    int connected =
        protocol == NETLINK_GENERIC ? genl_connect(sock.get()) : nl_connect(sock.get(), protocol);
    if (connected < 0)
        return nullptr;
    setsockopt(nl_socket_get_fd(sock.get()), SOL_SOCKET, SO_RCVTIMEO, &NETLINK_PATIENCE,
               sizeof NETLINK_PATIENCE);
    return sock;
}

int on_finish(nl_msg*, void* pending) {
    *static_cast<int*>(pending) = 0;
    return NL_STOP;
}

int on_error(sockaddr_nl*, nlmsgerr* error, void* pending) {
    *static_cast<int*>(pending) = error->error < 0 ? error->error : -1;
    return NL_STOP;
}

// Sends one request and hands every answer to `on_answer` until the kernel says it is done.
// False when the request could not be sent or the kernel refused it.
template <class F>
bool request(nl_sock* sock, nl_msg* msg, F& on_answer) {
    std::unique_ptr<nl_cb, CbFree> cb(nl_cb_alloc(NL_CB_DEFAULT));
    if (!cb || nl_send_auto(sock, msg) < 0)
        return false;
    auto on_valid = [](nl_msg* answer, void* handler) {
        (*static_cast<F*>(handler))(nlmsg_hdr(answer));
        return static_cast<int>(NL_SKIP);
    };
    int pending = 1;
    nl_cb_set(cb.get(), NL_CB_VALID, NL_CB_CUSTOM, on_valid, &on_answer);
    nl_cb_set(cb.get(), NL_CB_FINISH, NL_CB_CUSTOM, on_finish, &pending);
    nl_cb_set(cb.get(), NL_CB_ACK, NL_CB_CUSTOM, on_finish, &pending);
    nl_cb_err(cb.get(), NL_CB_CUSTOM, on_error, &pending);
    while (pending > 0)
        if (nl_recvmsgs(sock, cb.get()) < 0)
            return false;
    return pending == 0;
}

std::optional<std::uint32_t> u32_of(const nlattr* attribute) {
    if (!attribute || nla_len(attribute) < static_cast<int>(sizeof(std::uint32_t)))
        return std::nullopt;
    return nla_get_u32(const_cast<nlattr*>(attribute));
}

std::optional<std::string> outgoing_interface(const IpAddr& peer) {
    auto sock = connect_netlink(NETLINK_ROUTE);
    Message msg(nlmsg_alloc_simple(RTM_GETROUTE, 0));
    if (!sock || !msg)
        return std::nullopt;
    bool four = std::holds_alternative<in_addr>(peer);
    rtmsg route{};
    route.rtm_family = static_cast<unsigned char>(four ? AF_INET : AF_INET6);
    route.rtm_dst_len = static_cast<unsigned char>(four ? 32 : 128);
    const void* destination = four ? static_cast<const void*>(&std::get<in_addr>(peer))
                                   : static_cast<const void*>(&std::get<in6_addr>(peer));
    if (nlmsg_append(msg.get(), &route, sizeof route, NLMSG_ALIGNTO) < 0 ||
        nla_put(msg.get(), RTA_DST, four ? 4 : 16, destination) < 0)
        return std::nullopt;
    std::optional<std::uint32_t> index;
    auto on_route = [&](nlmsghdr* answer) {
        nlattr* attributes[RTA_MAX + 1] = {};
        if (!index && nlmsg_parse(answer, sizeof(rtmsg), attributes, RTA_MAX, nullptr) == 0)
            index = u32_of(attributes[RTA_OIF]);
    };
    char name[IF_NAMESIZE] = {};
    if (!request(sock.get(), msg.get(), on_route) || !index || !if_indextoname(*index, name))
        return std::nullopt;
    return std::string(name);
}

Message nl80211_request(int family, std::uint8_t command, int flags, unsigned index) {
    Message msg(nlmsg_alloc());
    if (!msg || !genlmsg_put(msg.get(), NL_AUTO_PORT, NL_AUTO_SEQ, family, 0, flags, command, 0) ||
        nla_put_u32(msg.get(), NL80211_ATTR_IFINDEX, index) < 0)
        return nullptr;
    return msg;
}

// The current channel of the interface; nothing when nl80211 does not know it or it has none.
bool read_channel(nl_sock* sock, int family, unsigned index, Nl80211Link& link) {
    auto msg = nl80211_request(family, NL80211_CMD_GET_INTERFACE, 0, index);
    bool found = false;
    auto on_interface = [&](nlmsghdr* answer) {
        nlattr* attributes[NL80211_ATTR_MAX + 1] = {};
        if (genlmsg_parse(answer, 0, attributes, NL80211_ATTR_MAX, nullptr) < 0)
            return;
        if (auto frequency = u32_of(attributes[NL80211_ATTR_WIPHY_FREQ])) {
            found = true;
            link.frequency_mhz = *frequency;
            link.width = u32_of(attributes[NL80211_ATTR_CHANNEL_WIDTH]);
        }
    };
    return msg && request(sock, msg.get(), on_interface) && found;
}

// Signal and transmit rate towards the access point, the one station of a client interface.
void read_station(nl_sock* sock, int family, unsigned index, Nl80211Link& link) {
    auto msg = nl80211_request(family, NL80211_CMD_GET_STATION, NLM_F_DUMP, index);
    bool seen = false;
    auto on_station = [&](nlmsghdr* answer) {
        nlattr* attributes[NL80211_ATTR_MAX + 1] = {};
        nlattr* station[NL80211_STA_INFO_MAX + 1] = {};
        if (seen || genlmsg_parse(answer, 0, attributes, NL80211_ATTR_MAX, nullptr) < 0 ||
            !attributes[NL80211_ATTR_STA_INFO] ||
            nla_parse_nested(station, NL80211_STA_INFO_MAX, attributes[NL80211_ATTR_STA_INFO],
                             nullptr) < 0)
            return;
        seen = true;
        if (auto* signal = station[NL80211_STA_INFO_SIGNAL]; signal && nla_len(signal) >= 1)
            link.signal_dbm = static_cast<std::int8_t>(nla_get_u8(signal));
        nlattr* rate[NL80211_RATE_INFO_MAX + 1] = {};
        if (!station[NL80211_STA_INFO_TX_BITRATE] ||
            nla_parse_nested(rate, NL80211_RATE_INFO_MAX, station[NL80211_STA_INFO_TX_BITRATE],
                             nullptr) < 0)
            return;
        if (auto wide = u32_of(rate[NL80211_RATE_INFO_BITRATE32]))
            link.bitrate_100kbps = *wide;
        else if (auto* narrow = rate[NL80211_RATE_INFO_BITRATE]; narrow && nla_len(narrow) >= 2)
            link.bitrate_100kbps = nla_get_u16(narrow);
    };
    if (msg)
        request(sock, msg.get(), on_station);
}

std::optional<Radio> ask_nl80211(const std::string& interface) {
    unsigned index = if_nametoindex(interface.c_str());
    auto sock = connect_netlink(NETLINK_GENERIC);
    if (index == 0 || !sock)
        return std::nullopt;
    int family = genl_ctrl_resolve(sock.get(), "nl80211");
    Nl80211Link link;
    if (family < 0 || !read_channel(sock.get(), family, index, link))
        return std::nullopt;
    read_station(sock.get(), family, index, link);
    return radio_of(link);
}

}  // namespace

channel::LinkInfo link_info(const IpAddr& peer) {
    auto interface = outgoing_interface(peer);
    if (!interface)
        return bare_link(channel::LinkKind::Unknown);
    return classify_interface(*interface, ask_nl80211);
}

}  // namespace kiv::net
