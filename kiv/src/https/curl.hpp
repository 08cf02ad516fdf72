// The HTTPS client over libcurl: the module libkiv_https.so (modules.hpp), which https.hpp loads
// on the first request.
#pragma once

#include "https/https.hpp"

namespace kiv::https::curl {

Result<Response> send(const Request& request);
Result<long> stream(const Request& request, const Sink& sink);

// The module's table, which its entry point kiv_https_module returns.
struct Module {
    decltype(&curl::send) send;
    decltype(&curl::stream) stream;
};

}  // namespace kiv::https::curl
