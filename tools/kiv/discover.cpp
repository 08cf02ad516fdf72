// kiv discover (test builds only): advertises and browses like the daemon or a pairing does, and
// prints every Found record as one line, so tests can run discovery inside network namespaces.
#ifdef KIV_TEST_HOOKS

#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "commands.hpp"
#include "discovery/discovery.hpp"

namespace kiv::cli {
namespace {

struct Options {
    std::string id;
    std::string name;
    bool pairing = false;
    bool browse_only = false;
    std::uint16_t port = 0;
    std::optional<std::uint16_t> pair_port;  // also run a pairing-mode discovery on this port
    unsigned seconds = 10;
};

template <class Number>
bool parse_number(const std::string& text, Number& out) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc{} && end == text.data() + text.size();
}

std::optional<Options> parse(Args args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        bool has_value = i + 1 < args.size();
        if (flag == "--pair") {
            options.pairing = true;
        } else if (flag == "--browse-only") {
            options.browse_only = true;
        } else if (flag == "--id" && has_value) {
            options.id = args[++i];
        } else if (flag == "--name" && has_value) {
            options.name = args[++i];
        } else if (flag == "--port" && has_value) {
            if (!parse_number(args[++i], options.port))
                return std::nullopt;
        } else if (flag == "--pair-port" && has_value) {
            if (!parse_number(args[++i], options.pair_port.emplace()))
                return std::nullopt;
        } else if (flag == "--seconds" && has_value) {
            if (!parse_number(args[++i], options.seconds))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (!options.browse_only && options.id.empty())
        return std::nullopt;
    if (options.pair_port && (options.browse_only || options.pairing))
        return std::nullopt;
    return options;
}

int discover(Args args) {
    auto options = parse(args);
    if (!options) {
        return usage_error(
            "uso: kiv discover (--id ID --name NOME [--pair | --pair-port N] | --browse-only) "
            "[--port N] [--seconds S]");
    }
    struct Device {
        std::string public_key;
        std::string name;
    } device{options->id, options->name};
    auto discovery = options->browse_only
                         ? discovery::Discovery::browse_only()
                         : discovery::Discovery::start(device, options->port, options->pairing);
    if (!discovery)
        return failed(discovery.error());
    std::optional<discovery::Discovery> pairing;
    if (options->pair_port) {
        auto started = discovery::Discovery::start(device, *options->pair_port, true);
        if (!started)
            return failed(started.error());
        pairing.emplace(std::move(*started));
    }
    print_line("pronto " + discovery->service_name().value_or("-"));
    auto& found = discovery->receiver();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(options->seconds);
    while (auto record = found.recv_deadline(until))
        print_line(discovery::debug_text(*record));
    if (pairing)
        pairing->stop();
    discovery->stop();
    while (auto record = found.recv())
        print_line(discovery::debug_text(*record));
    print_line("fim");
    return 0;
}

const Registration discover_registration(
    {"discover", "discover             (testes) anuncia e procura aparelhos, um Found por linha",
     discover});

}  // namespace
}  // namespace kiv::cli

#endif
