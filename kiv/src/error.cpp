#include "error.hpp"

#include <cstring>

namespace kiv {

std::string Error::chain() const {
    std::string text = message;
    for (const Error* below = cause.get(); below != nullptr; below = below->cause.get())
        text += ": " + below->message;
    return text;
}

std::string errno_text(int err) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not be in buffer.
    return strerror_r(err, buffer, sizeof buffer);
}

std::string full_text(const Error& error) {
    std::string text = error.message;
    for (auto cause = error.cause; cause; cause = cause->cause)
        text += ": " + cause->message;
    return text;
}

}  // namespace kiv
