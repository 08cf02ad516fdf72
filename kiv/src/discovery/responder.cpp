#include "discovery/responder.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <avahi-core/core.h>
#include <avahi-core/log.h>
#include <avahi-core/lookup.h>
#include <avahi-core/publish.h>
#include <avahi-core/rr.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "say.hpp"
#include "text.hpp"

namespace kiv::discovery {
namespace {

// Interface addresses are checked this often so the published address records follow them.
constexpr std::chrono::milliseconds ADDRESS_RESCAN{5000};

Error avahi_error(int code) {
    return Error(avahi_strerror(code));
}

// The responder's messages quote records from the network, so control characters are escaped.
void forward_avahi_log(AvahiLogLevel, const char* text) {
    debugf("mDNS: {}", text::escape_control(text));
}

std::string trimmed(std::string_view text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// One address of one local interface, in a form that compares and orders.
struct LocalAddress {
    AvahiIfIndex interface;
    AvahiProtocol protocol;
    std::vector<std::uint8_t> bytes;
    auto operator<=>(const LocalAddress&) const = default;
};

// Interfaces that carry mDNS, with the same test the responder applies to its own sockets.
bool carries_mdns(const ifaddrs& entry) {
    unsigned flags = entry.ifa_flags;
    return (flags & IFF_UP) && (flags & (IFF_LOOPBACK | IFF_MULTICAST)) &&
           !(flags & IFF_POINTOPOINT);
}

bool allowed(const std::optional<std::vector<std::string>>& allow, const char* name) {
    return !allow || std::ranges::find(*allow, name) != allow->end();
}

std::set<LocalAddress> local_addresses(const std::optional<std::vector<std::string>>& allow) {
    std::set<LocalAddress> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return out;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || !carries_mdns(*entry) || !allowed(allow, entry->ifa_name))
            continue;
        auto index = static_cast<AvahiIfIndex>(::if_nametoindex(entry->ifa_name));
        const auto* raw = reinterpret_cast<const std::uint8_t*>(entry->ifa_addr);
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* in = raw + offsetof(sockaddr_in, sin_addr);
            out.insert({index, AVAHI_PROTO_INET, {in, in + 4}});
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = raw + offsetof(sockaddr_in6, sin6_addr);
            out.insert({index, AVAHI_PROTO_INET6, {in6, in6 + 16}});
        }
    }
    ::freeifaddrs(list);
    return out;
}

AvahiAddress to_avahi(const LocalAddress& local) {
    AvahiAddress address{};
    address.proto = local.protocol;
    std::memcpy(&address.data, local.bytes.data(), local.bytes.size());
    return address;
}

std::optional<Address> from_avahi(const AvahiAddress* address) {
    if (!address)
        return std::nullopt;
    if (address->proto == AVAHI_PROTO_INET) {
        Ipv4 v4;
        std::memcpy(v4.data(), &address->data.ipv4.address, v4.size());
        return v4;
    }
    Ipv6 v6;
    std::memcpy(v6.data(), address->data.ipv6.address, v6.size());
    return v6;
}

// TXT entries in record order. The responder keeps its lists newest first.
std::vector<TxtEntry> txt_entries(AvahiStringList* list) {
    std::vector<TxtEntry> out;
    for (AvahiStringList* item = list; item; item = item->next) {
        std::string_view raw(reinterpret_cast<const char*>(item->text), item->size);
        auto equals = raw.find('=');
        if (equals == std::string_view::npos)
            out.push_back({std::string(raw), std::nullopt});
        else
            out.push_back(
                {std::string(raw.substr(0, equals)), std::string(raw.substr(equals + 1))});
    }
    std::ranges::reverse(out);
    return out;
}

class PollLock {
  public:
    explicit PollLock(AvahiThreadedPoll* poll) : poll_(poll) { avahi_threaded_poll_lock(poll_); }
    ~PollLock() { avahi_threaded_poll_unlock(poll_); }
    PollLock(const PollLock&) = delete;
    PollLock& operator=(const PollLock&) = delete;

  private:
    AvahiThreadedPoll* poll_;
};

void on_group_state(AvahiServer*, AvahiSEntryGroup*, AvahiEntryGroupState state, void*) {
    if (state == AVAHI_ENTRY_GROUP_COLLISION)
        debugf("mDNS: outro aparelho já usa um nome deste anúncio");
    else if (state == AVAHI_ENTRY_GROUP_FAILURE)
        debugf("mDNS: o anúncio falhou");
}

}  // namespace

struct Responder::Impl {
    // One browsed service instance: its resolver, and a browser for every address record of its
    // host, because the resolver alone reports only one address.
    struct Watch {
        Impl* owner = nullptr;
        AvahiIfIndex interface = AVAHI_IF_UNSPEC;
        AvahiSServiceResolver* resolver = nullptr;
        AvahiSRecordBrowser* host_browser = nullptr;
        std::string host;
        bool resolved = false;
        Resolved last;  // txt and port of the last resolution, with the resolver's address
        std::vector<Ipv4> host_addresses;

        Watch() = default;
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
        ~Watch() {
            if (host_browser)
                avahi_s_record_browser_free(host_browser);
            if (resolver)
                avahi_s_service_resolver_free(resolver);
        }
    };

    AvahiThreadedPoll* poll = nullptr;
    AvahiServer* server = nullptr;
    std::optional<std::vector<std::string>> allow;
    // advertising
    AvahiSEntryGroup* service = nullptr;
    AvahiSEntryGroup* addresses = nullptr;
    std::string host;
    std::set<LocalAddress> published;
    AvahiTimeout* rescan = nullptr;
    // browsing
    AvahiSServiceBrowser* browser = nullptr;
    std::map<std::tuple<AvahiIfIndex, AvahiProtocol, std::string>, std::unique_ptr<Watch>> watches;
    std::optional<chan::Sender<Resolved>> stream;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    ~Impl() {
        if (poll)
            avahi_threaded_poll_stop(poll);  // joins the thread: nothing else runs from here on
        watches.clear();
        if (browser)
            avahi_s_service_browser_free(browser);
        stop_advertising();
        if (server)
            avahi_server_free(server);
        if (poll)
            avahi_threaded_poll_free(poll);
        stream.reset();  // closes the browse stream
    }

    const AvahiPoll* poll_api() const { return avahi_threaded_poll_get(poll); }

    void stop_advertising() {
        if (rescan)
            poll_api()->timeout_free(rescan);
        rescan = nullptr;
        for (auto* group : {&service, &addresses}) {
            if (*group)
                avahi_s_entry_group_free(*group);
            *group = nullptr;
        }
        published.clear();
    }

    // Publishes the host's address records for the current interface addresses.
    void publish_addresses() {
        auto now = local_addresses(allow);
        if (addresses && now == published)
            return;
        if (addresses)
            avahi_s_entry_group_reset(addresses);
        else
            addresses = avahi_s_entry_group_new(server, on_group_state, nullptr);
        if (!addresses)
            return;
        for (const auto& local : now) {
            AvahiAddress address = to_avahi(local);
            if (avahi_server_add_address(server, addresses, local.interface, local.protocol,
                                         AVAHI_PUBLISH_NO_REVERSE, host.c_str(), &address) < 0) {
                debugf("mDNS: endereço não publicado: {}",
                       avahi_strerror(avahi_server_errno(server)));
            }
        }
        if (!avahi_s_entry_group_is_empty(addresses))
            avahi_s_entry_group_commit(addresses);
        published = std::move(now);
    }

    static void on_rescan(AvahiTimeout* timeout, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        self->publish_addresses();
        timeval when;
        self->poll_api()->timeout_update(
            timeout, avahi_elapse_time(&when, static_cast<unsigned>(ADDRESS_RESCAN.count()), 0));
    }

    Result<std::string> advertise(std::string_view type, const Advert& advert) {
        AvahiStringList* txt = nullptr;
        for (const auto& [key, value] : advert.txt)
            txt = avahi_string_list_add_pair(txt, key.c_str(), value.c_str());
        std::string type_text(type);
        service = avahi_s_entry_group_new(server, on_group_state, nullptr);
        int added = service ? avahi_server_add_service_strlst(
                                  server, service, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                  AVAHI_PUBLISH_NO_COOKIE, advert.instance.c_str(),
                                  type_text.c_str(), nullptr, advert.host.c_str(), advert.port, txt)
                            : avahi_server_errno(server);
        avahi_string_list_free(txt);
        if (added >= 0)
            added = avahi_s_entry_group_commit(service);
        if (added < 0) {
            stop_advertising();
            return std::unexpected(avahi_error(added));
        }
        host = advert.host;
        publish_addresses();
        timeval when;
        rescan = poll_api()->timeout_new(
            poll_api(), avahi_elapse_time(&when, static_cast<unsigned>(ADDRESS_RESCAN.count()), 0),
            on_rescan, this);
        char full[AVAHI_DOMAIN_NAME_MAX];
        if (avahi_service_name_join(full, sizeof full, advert.instance.c_str(), type_text.c_str(),
                                    avahi_server_get_domain_name(server)) < 0) {
            stop_advertising();
            return std::unexpected(avahi_error(AVAHI_ERR_INVALID_SERVICE_NAME));
        }
        return std::string(full);
    }

    void emit(const Watch& watch) {
        if (!stream || !watch.resolved)
            return;
        Resolved out = watch.last;
        out.addresses.insert(out.addresses.end(), watch.host_addresses.begin(),
                             watch.host_addresses.end());
        stream->send(std::move(out));
    }

    static void on_host_record(AvahiSRecordBrowser*, AvahiIfIndex, AvahiProtocol,
                               AvahiBrowserEvent event, AvahiRecord* record, AvahiLookupResultFlags,
                               void* userdata) {
        auto* watch = static_cast<Watch*>(userdata);
        if (!record || record->key->type != AVAHI_DNS_TYPE_A)
            return;
        Ipv4 address;
        std::memcpy(address.data(), &record->data.a.address.address, address.size());
        auto known = std::ranges::find(watch->host_addresses, address);
        if (event == AVAHI_BROWSER_NEW && known == watch->host_addresses.end()) {
            watch->host_addresses.push_back(address);
            watch->owner->emit(*watch);
        } else if (event == AVAHI_BROWSER_REMOVE && known != watch->host_addresses.end()) {
            watch->host_addresses.erase(known);
        }
    }

    void browse_host(Watch& watch, const char* host_name) {
        if (watch.host == host_name && watch.host_browser)
            return;
        if (watch.host_browser)
            avahi_s_record_browser_free(watch.host_browser);
        watch.host = host_name;
        watch.host_addresses.clear();
        AvahiKey* key = avahi_key_new(host_name, AVAHI_DNS_CLASS_IN, AVAHI_DNS_TYPE_A);
        watch.host_browser =
            key ? avahi_s_record_browser_new(server, watch.interface, AVAHI_PROTO_INET, key,
                                             AVAHI_LOOKUP_USE_MULTICAST, on_host_record, &watch)
                : nullptr;
        if (key)
            avahi_key_unref(key);
    }

    static void on_resolved(AvahiSServiceResolver*, AvahiIfIndex, AvahiProtocol,
                            AvahiResolverEvent event, const char*, const char*, const char*,
                            const char* host_name, const AvahiAddress* address, std::uint16_t port,
                            AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
        auto* watch = static_cast<Watch*>(userdata);
        if (event != AVAHI_RESOLVER_FOUND || !host_name)
            return;
        watch->resolved = true;
        watch->last.port = port;
        watch->last.txt = txt_entries(txt);
        watch->last.addresses.clear();
        if (auto resolved_address = from_avahi(address))
            watch->last.addresses.push_back(*resolved_address);
        watch->owner->browse_host(*watch, host_name);
        watch->owner->emit(*watch);
    }

    static void on_service(AvahiSServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                           AvahiBrowserEvent event, const char* name, const char* type,
                           const char* domain, AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (!name)
            return;
        auto key = std::make_tuple(interface, protocol, std::string(name));
        if (event == AVAHI_BROWSER_REMOVE) {
            self->watches.erase(key);
            return;
        }
        if (event != AVAHI_BROWSER_NEW || self->watches.contains(key))
            return;
        auto watch = std::make_unique<Watch>();
        watch->owner = self;
        watch->interface = interface;
        watch->resolver = avahi_s_service_resolver_new(
            self->server, interface, protocol, name, type, domain, AVAHI_PROTO_INET,
            static_cast<AvahiLookupFlags>(0), on_resolved, watch.get());
        if (watch->resolver)
            self->watches.emplace(std::move(key), std::move(watch));
    }
};

Result<std::optional<std::vector<std::string>>> interface_allow_list() {
    const char* value = std::getenv("KIV_MDNS_INTERFACES");
    if (!value)
        return std::nullopt;
    std::vector<std::string> names;
    std::string_view rest(value);
    while (!rest.empty()) {
        auto comma = rest.find(',');
        auto name = trimmed(rest.substr(0, comma));
        if (!name.empty())
            names.push_back(std::move(name));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    if (names.empty())
        return fail("KIV_MDNS_INTERFACES não nomeia nenhuma interface");
    return names;
}

Responder::Responder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Responder::~Responder() = default;

Result<std::unique_ptr<Responder>> Responder::create() {
    auto allow = interface_allow_list();
    if (!allow)
        return std::unexpected(allow.error());
    static std::once_flag log_installed;
    std::call_once(log_installed, [] { avahi_set_log_function(forward_avahi_log); });

    auto impl = std::make_unique<Impl>();
    impl->allow = std::move(*allow);
    impl->poll = avahi_threaded_poll_new();
    if (!impl->poll)
        return std::unexpected(avahi_error(AVAHI_ERR_NO_MEMORY));

    AvahiServerConfig config;
    avahi_server_config_init(&config);
    config.use_ipv4 = 1;
    config.use_ipv6 = 1;
    // Only what we add ourselves is published: no host records with reverse entries that would
    // clash with a system responder on the same addresses, no HINFO, no workstation service.
    config.publish_hinfo = 0;
    config.publish_addresses = 0;
    config.publish_workstation = 0;
    config.publish_domain = 0;
    config.publish_a_on_ipv6 = 0;
    config.publish_aaaa_on_ipv4 = 0;
    config.add_service_cookie = 0;
    config.enable_wide_area = 0;
    config.disallow_other_stacks = 0;  // share port 5353 with other responders
    if (impl->allow) {
        for (const auto& name : *impl->allow)
            config.allow_interfaces = avahi_string_list_add(config.allow_interfaces, name.c_str());
    }
    int error = 0;
    impl->server = avahi_server_new(impl->poll_api(), &config, nullptr, nullptr, &error);
    avahi_server_config_free(&config);
    if (!impl->server)
        return std::unexpected(avahi_error(error));
    if (avahi_threaded_poll_start(impl->poll) < 0)
        return std::unexpected(avahi_error(AVAHI_ERR_FAILURE));
    return std::unique_ptr<Responder>(new Responder(std::move(impl)));
}

Result<std::string> Responder::advertise(std::string_view type, const Advert& advert) {
    PollLock lock(impl_->poll);
    return impl_->advertise(type, advert);
}

Result<chan::Receiver<Resolved>> Responder::browse(std::string_view type) {
    PollLock lock(impl_->poll);
    auto [sender, receiver] = chan::channel<Resolved>();
    impl_->stream.emplace(std::move(sender));
    std::string type_text(type);
    impl_->browser = avahi_s_service_browser_new(
        impl_->server, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, type_text.c_str(), nullptr,
        static_cast<AvahiLookupFlags>(0), Impl::on_service, impl_.get());
    if (!impl_->browser) {
        impl_->stream.reset();
        return std::unexpected(avahi_error(avahi_server_errno(impl_->server)));
    }
    return std::move(receiver);
}

void Responder::withdraw() {
    PollLock lock(impl_->poll);
    impl_->stop_advertising();
}

}  // namespace kiv::discovery
