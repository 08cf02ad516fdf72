#include "program_version.hpp"

#include <mutex>

namespace kiv {
namespace {

std::mutex version_lock;
std::string& kept_version() {
    static std::string* kept = new std::string;
    return *kept;
}

}  // namespace

void set_program_version(std::string_view version) {
    std::lock_guard guard(version_lock);
    kept_version() = version;
}

std::string program_version() {
    std::lock_guard guard(version_lock);
    return kept_version();
}

}  // namespace kiv
