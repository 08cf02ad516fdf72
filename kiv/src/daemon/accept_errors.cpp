#include "daemon/accept_errors.hpp"

#include <algorithm>
#include <cerrno>
#include <thread>

namespace kiv::daemon {
namespace {

using namespace std::chrono_literals;

// Pauses after an error that a retry at once would only repeat: from the first to the longest,
// doubling.
constexpr auto BACKOFF_FIRST = 50ms;
constexpr auto BACKOFF_MAX = 1s;

bool passing(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED ||
           error == EPROTO || error == EPERM;
}

bool listener_gone(int error) {
    return error == EINVAL || error == EBADF || error == ENOTSOCK;
}

}  // namespace

bool AcceptErrors::keep_going(int error) {
    if (listener_gone(error))
        return false;
    if (passing(error))
        return true;
    backoff_ = std::clamp<std::chrono::milliseconds>(backoff_ * 2, BACKOFF_FIRST, BACKOFF_MAX);
    std::this_thread::sleep_for(backoff_);
    return true;
}

}  // namespace kiv::daemon
