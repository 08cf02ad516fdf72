// Errors as values: a Portuguese message, sometimes led by an English code ("offline: …"), and an
// optional cause beneath it. Showing an error shows its own message only.
#pragma once

#include <expected>
#include <memory>
#include <string>

namespace kiv {

struct Error {
    std::string message;
    std::shared_ptr<const Error> cause;

    Error() = default;
    explicit Error(std::string text) : message(std::move(text)) {}
    Error(std::string text, Error beneath)
        : message(std::move(text)), cause(std::make_shared<const Error>(std::move(beneath))) {}

    const std::string& text() const { return message; }
    // The message followed by each cause after ": ", outermost first.
    std::string chain() const;
};

template <class T>
using Result = std::expected<T, Error>;

// `return kiv::fail("…");` from a function returning Result<T>.
inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(std::string message, Error cause) {
    return std::unexpected<Error>(Error(std::move(message), std::move(cause)));
}
inline std::unexpected<Error> fail(Error error) {
    return std::unexpected<Error>(std::move(error));
}

// The message followed by each cause, joined by ": ".
std::string full_text(const Error& error);

// The text of the last system error (errno), as the system words it.
std::string errno_text(int err);

}  // namespace kiv
