#include "gnome/bus.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>

#include <cstdlib>

#include <fmt/format.h>

namespace kiv::gnome {
namespace {

constexpr const char* BUS_NAME = "org.freedesktop.DBus";
constexpr const char* BUS_PATH = "/org/freedesktop/DBus";

std::string error_text(GError* error) {
    std::string text = error ? error->message : "erro desconhecido";
    if (error)
        g_error_free(error);
    return text;
}

void consume(GVariant* parameters) {
    if (parameters)
        g_variant_unref(g_variant_ref_sink(parameters));
}

}  // namespace

void VariantUnref::operator()(GVariant* value) const {
    if (value)
        g_variant_unref(value);
}

std::optional<std::string> session_bus_address() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return std::string(address);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return std::nullopt;
    std::string path = std::string(runtime) + "/bus";
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode))
        return std::nullopt;
    return "unix:path=" + path;
}

Bus& Bus::process() {
    static Bus* bus = new Bus;
    return *bus;
}

Bus::~Bus() {
    if (connection_) {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
}

GDBusConnection* Bus::live() {
    std::lock_guard guard(connection_lock_);
    if (connection_ && g_dbus_connection_is_closed(connection_)) {
        g_object_unref(connection_);
        connection_ = nullptr;
    }
    if (!connection_) {
        auto now = std::chrono::steady_clock::now();
        if (last_try_ && now - *last_try_ < RETRY)
            return nullptr;
        last_try_ = now;
        auto address = session_bus_address();
        if (!address)
            return nullptr;
        GError* error = nullptr;
        connection_ = g_dbus_connection_new_for_address_sync(
            address->c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection_) {
            g_clear_error(&error);
            return nullptr;
        }
        g_dbus_connection_set_exit_on_close(connection_, FALSE);
        g_dbus_connection_add_filter(
            connection_,
            [](GDBusConnection* c, GDBusMessage* m, gboolean incoming, gpointer listeners) {
                return on_message(c, m, incoming, listeners);
            },
            new std::shared_ptr<Listeners>(listeners_),
            [](gpointer listeners) { delete static_cast<std::shared_ptr<Listeners>*>(listeners); });
        for (const auto& rule : rules_)
            g_dbus_connection_call(connection_, BUS_NAME, BUS_PATH, BUS_NAME, "AddMatch",
                                   g_variant_new("(s)", rule.c_str()), nullptr,
                                   G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }
    return G_DBUS_CONNECTION(g_object_ref(connection_));
}

Result<Variant> Bus::call(const Target& target, const char* method, GVariant* parameters,
                          std::chrono::milliseconds timeout) {
    return call_with_fd(target, method, parameters, -1, timeout);
}

Result<Variant> Bus::call_with_fd(const Target& target, const char* method, GVariant* parameters,
                                  int fd, std::chrono::milliseconds timeout) {
    GDBusConnection* connection = live();
    if (!connection) {
        consume(parameters);
        return fail("o barramento da sessão não responde");
    }
    GUnixFDList* fds = nullptr;
    GError* error = nullptr;
    if (fd >= 0) {
        fds = g_unix_fd_list_new();
        if (g_unix_fd_list_append(fds, fd, &error) < 0) {
            g_object_unref(fds);
            g_object_unref(connection);
            consume(parameters);
            return fail(fmt::format("{}.{}: {}", target.interface, method, error_text(error)));
        }
    }
    GVariant* answer = g_dbus_connection_call_with_unix_fd_list_sync(
        connection, target.name.c_str(), target.path.c_str(), target.interface.c_str(), method,
        parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, int(timeout.count()), fds, nullptr,
        nullptr, &error);
    if (fds)
        g_object_unref(fds);
    g_object_unref(connection);
    if (!answer)
        return fail(fmt::format("{}.{}: {}", target.interface, method, error_text(error)));
    return Variant(answer);
}

void Bus::send(const Target& target, const char* method, GVariant* parameters) {
    GDBusConnection* connection = live();
    if (!connection) {
        consume(parameters);
        return;
    }
    // Without a callback GDBus flags the call as expecting no reply.
    g_dbus_connection_call(connection, target.name.c_str(), target.path.c_str(),
                           target.interface.c_str(), method, parameters, nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    g_object_unref(connection);
}

Result<Variant> Bus::property(const Target& target, const char* name,
                              std::chrono::milliseconds timeout) {
    auto answer = call({target.name, target.path, "org.freedesktop.DBus.Properties"}, "Get",
                       g_variant_new("(ss)", target.interface.c_str(), name), timeout);
    if (!answer)
        return fail(answer.error());
    GVariant* boxed = nullptr;
    g_variant_get(answer->get(), "(v)", &boxed);
    return Variant(boxed);
}

bool Bus::has_owner(const std::string& name) {
    auto answer =
        call({BUS_NAME, BUS_PATH, BUS_NAME}, "NameHasOwner", g_variant_new("(s)", name.c_str()));
    gboolean owned = FALSE;
    if (answer)
        g_variant_get(answer->get(), "(b)", &owned);
    return owned;
}

std::optional<std::string> Bus::owner(const std::string& name) {
    auto answer =
        call({BUS_NAME, BUS_PATH, BUS_NAME}, "GetNameOwner", g_variant_new("(s)", name.c_str()));
    if (!answer)
        return std::nullopt;
    const char* unique = nullptr;
    g_variant_get(answer->get(), "(&s)", &unique);
    return std::string(unique);
}

void Bus::match(const std::string& rule) {
    {
        std::lock_guard guard(connection_lock_);
        if (!rules_.insert(rule).second)
            return;
    }
    (void)call({BUS_NAME, BUS_PATH, BUS_NAME}, "AddMatch", g_variant_new("(s)", rule.c_str()));
}

std::uint64_t Bus::listen(Listener listener) {
    std::lock_guard guard(listeners_->lock);
    auto id = listeners_->next++;
    listeners_->by_id.emplace(id, std::move(listener));
    return id;
}

void Bus::unlisten(std::uint64_t id) {
    std::lock_guard guard(listeners_->lock);
    listeners_->by_id.erase(id);
}

GDBusMessage* Bus::on_message(GDBusConnection*, GDBusMessage* message, int incoming,
                              void* listeners) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL)
        return message;
    auto text = [](const char* value) { return std::string(value ? value : ""); };
    Signal signal{text(g_dbus_message_get_sender(message)), text(g_dbus_message_get_path(message)),
                  text(g_dbus_message_get_interface(message)),
                  text(g_dbus_message_get_member(message)), g_dbus_message_get_body(message)};
    (*static_cast<std::shared_ptr<Listeners>*>(listeners))->dispatch(signal);
    return message;
}

void Bus::Listeners::dispatch(const Signal& signal) {
    std::lock_guard guard(lock);
    for (auto& [id, listener] : by_id)
        listener(signal);
}

std::string owner_rule(const std::string& name) {
    return fmt::format(
        "type='signal',sender='{}',interface='{}',member='NameOwnerChanged',arg0='{}'", BUS_NAME,
        BUS_NAME, name);
}

bool is_owner_change(const Signal& signal, const std::string& name) {
    if (signal.interface != BUS_NAME || signal.member != "NameOwnerChanged" || !signal.body ||
        !g_variant_is_of_type(signal.body, G_VARIANT_TYPE("(sss)")))
        return false;
    const char* changed = nullptr;
    g_variant_get(signal.body, "(&s&s&s)", &changed, nullptr, nullptr);
    return changed && name == changed;
}

}  // namespace kiv::gnome
