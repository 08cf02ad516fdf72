#include "thread.hpp"

#include <chrono>
#include <cstdlib>
#include <system_error>

namespace kiv {
namespace {

void guarded(const std::function<void()>& body) {
    try {
        body();
    } catch (...) {
        report_panic(describe_exception(std::current_exception(), "exceção desconhecida"));
    }
}

[[noreturn]] void on_terminate() {
    report_panic(describe_exception(std::current_exception(), UNEXPECTED_END));
    say_flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::abort();
}

}  // namespace

void panic(const std::string& description) {
    throw Panic(description);
}

std::string describe_exception(std::exception_ptr error, std::string_view otherwise) {
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
        }
    }
    return std::string(otherwise);
}

void report_panic(std::string_view description) {
    sayf("PÂNICO: {}", description);
}

Result<void> spawn(std::function<void()> body) {
    auto thread = spawn_joinable(std::move(body));
    if (!thread)
        return std::unexpected(thread.error());
    thread->detach();
    return {};
}

Result<std::thread> spawn_joinable(std::function<void()> body) {
    try {
        return std::thread([body = std::move(body)] { guarded(body); });
    } catch (const std::system_error& e) {
        return fail(fmt::format("não consegui iniciar uma thread: {}", e.what()));
    }
}

void install_fatal_handler() {
    std::set_terminate(on_terminate);
}

}  // namespace kiv
