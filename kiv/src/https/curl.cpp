#include "https/curl.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace kiv::https::curl {
namespace {

constexpr long BUFFER_BYTES = 64 * 1024;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Easy {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    ~Easy() {
        curl_slist_free_all(headers);
        if (handle)
            curl_easy_cleanup(handle);
    }
};

struct Transfer {
    CURL* handle = nullptr;
    const Sink* sink = nullptr;
    bool success_only = false;  // the body of a non-2xx answer is counted and dropped
    std::size_t max_body = 0;
    bool cut_long_body = false;
    bool cut = false;
    std::size_t received = 0;
    bool head_done = false;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::chrono::milliseconds head_limit{0};
    std::optional<Error> failure;
};

long millis(std::chrono::milliseconds value) {
    return static_cast<long>(value.count());
}

// A head ends at its blank line; a redirect's head is followed by the next one's.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line == "\r\n" || line == "\n")
        transfer->head_done = true;
    else if (line.starts_with("HTTP/"))
        transfer->head_done = false;
    return size * count;
}

Result<void> hand_over(Transfer& transfer, std::span<const std::uint8_t> bytes) {
    if (transfer.success_only) {
        long status = 0;
        curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
        if (!is_success(status))
            return {};
    }
    return (*transfer.sink)(bytes);
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    transfer->received += n;
    // The sink sees the piece first, so that a caller with its own limit reports it its way.
    auto taken = hand_over(*transfer, std::span(reinterpret_cast<const std::uint8_t*>(data), n));
    if (!taken) {
        transfer->failure = taken.error();
        return 0;
    }
    if (transfer->received > transfer->max_body) {
        if (transfer->cut_long_body)
            transfer->cut = true;
        else
            transfer->failure =
                Error(fmt::format("resposta com mais de {} bytes", transfer->max_body));
        return 0;
    }
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->head_done)
        return 0;
    if (std::chrono::steady_clock::now() - transfer->started > transfer->head_limit) {
        transfer->failure = Error("o servidor não respondeu a tempo");
        return 1;
    }
    return 0;
}

void set_limits(CURL* handle, const Limits& limits, Transfer& transfer) {
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, millis(limits.connect));
    if (limits.total)
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, millis(*limits.total));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.slow_floor));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, millis(limits.slow_window) / 1000));
    transfer.head_limit = limits.connect + limits.head;
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, limits.max_redirects > 0 ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(limits.max_redirects));
}

void set_security(CURL* handle) {
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* roots = std::getenv("KIV_CA_FILE"); roots != nullptr && *roots != '\0') {
        curl_easy_setopt(handle, CURLOPT_CAINFO, roots);
        curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
}

struct Performed {
    long status = 0;
    bool cut = false;
};

Result<Performed> perform(const Request& request, const Sink& sink, bool success_only) {
    if (!request.url.starts_with("https://"))
        return fail(fmt::format("endereço recusado (só https): {}", request.url));
    global_init();
    Easy easy;
    if (!easy.handle)
        return fail("não deu para criar o cliente HTTPS");
    CURL* handle = easy.handle;
    Transfer transfer;
    transfer.handle = handle;
    transfer.sink = &sink;
    transfer.success_only = success_only;
    transfer.max_body = request.limits.max_body;
    transfer.cut_long_body = request.limits.cut_long_body;
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    set_security(handle);
    set_limits(handle, request.limits, transfer);
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, BUFFER_BYTES);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    for (const auto& header : request.headers)
        easy.headers = curl_slist_append(easy.headers, header.c_str());
    if (easy.headers)
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, easy.headers);
    if (request.post_body) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.post_body->data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.post_body->size()));
    }
    const CURLcode code = curl_easy_perform(handle);
    if (transfer.failure)
        return fail(*transfer.failure);
    if (code != CURLE_OK && !transfer.cut)
        return fail(curl_easy_strerror(code));
    Performed performed{0, transfer.cut};
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &performed.status);
    return performed;
}

}  // namespace

Result<long> stream(const Request& request, const Sink& sink) {
    auto performed = perform(request, sink, true);
    if (!performed)
        return std::unexpected(performed.error());
    return performed->status;
}

Result<Response> send(const Request& request) {
    Response response;
    Sink keep = [&](std::span<const std::uint8_t> bytes) -> Result<void> {
        response.body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return {};
    };
    auto performed = perform(request, keep, false);
    if (!performed)
        return std::unexpected(performed.error());
    response.status = performed->status;
    response.cut = performed->cut;
    return response;
}

}  // namespace kiv::https::curl

extern "C" const void* kiv_https_module() {
    static const kiv::https::curl::Module module{&kiv::https::curl::send,
                                                 &kiv::https::curl::stream};
    return &module;
}
