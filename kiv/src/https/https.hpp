// The program's one HTTPS client (self-update and support requests), over libcurl: GET and POST
// to https addresses only (redirects included), certificate verification always on, the time-outs
// and the body limit enforced while receiving, and every answer's status handed back: callers
// decide what a non-2xx status means. `KIV_CA_FILE` names a PEM file of roots that replaces the
// system's bundle.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error.hpp"

namespace kiv::https {

struct Limits {
    // Whole exchange, from connecting to the last byte; none when absent.
    std::optional<std::chrono::milliseconds> total;
    std::chrono::milliseconds connect{15000};
    // From sending the request to the end of the answer's head.
    std::chrono::milliseconds head{30000};
    // A body whose average rate stays below `slow_floor` bytes per second for `slow_window`
    // fails; a silent server is the same case with a rate of zero.
    std::chrono::milliseconds slow_window{60000};
    std::uint32_t slow_floor = 1;
    // Redirects followed; 0 hands a redirect back as the answer.
    int max_redirects = 0;
    // Body bytes accepted; one more fails the exchange, unless `cut_long_body`: then reading
    // stops there and the answer keeps its status, marked cut.
    std::size_t max_body = 1 << 20;
    bool cut_long_body = false;
};

struct Request {
    std::string url;
    std::optional<std::string> post_body;  // POST with this body, else GET
    std::vector<std::string> headers;      // "Name: value"
    Limits limits;
};

struct Response {
    long status = 0;
    std::string body;
    bool cut = false;  // the body went past the limit (only with `cut_long_body`)
};

// Receives the body of a 2xx answer in pieces of at most 64 KiB; an error stops the exchange and
// becomes its result.
using Sink = std::function<Result<void>(std::span<const std::uint8_t>)>;

// The whole exchange with the body kept.
Result<Response> send(const Request& request);

// The exchange with a 2xx body handed to `sink` as it arrives; the status is returned for every
// answer (the body of another status is read and dropped).
Result<long> stream(const Request& request, const Sink& sink);

bool is_success(long status);

}  // namespace kiv::https
