#include "https/https.hpp"

#include "https/curl.hpp"
#include "modules.hpp"

namespace kiv::https {
namespace {

Result<const curl::Module*> client() {
    static const auto loaded = modules::load<curl::Module>("libkiv_https.so", "kiv_https_module");
    return loaded;
}

}  // namespace

Result<Response> send(const Request& request) {
    auto loaded = client();
    if (!loaded)
        return fail(loaded.error());
    return (*loaded)->send(request);
}

Result<long> stream(const Request& request, const Sink& sink) {
    auto loaded = client();
    if (!loaded)
        return fail(loaded.error());
    return (*loaded)->stream(request, sink);
}

bool is_success(long status) {
    return status >= 200 && status < 300;
}

}  // namespace kiv::https
