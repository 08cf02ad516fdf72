#include "update/extract.hpp"

#include "modules.hpp"
#include "update/unpack.hpp"

namespace kiv::update {
namespace {

// Compressed binaries rarely inflate beyond four times; ten leaves room and still bounds a bomb.
constexpr std::uint64_t INFLATION_ALLOWED = 10;
constexpr std::uint64_t SLACK_BYTES = 1 << 20;

}  // namespace

std::uint64_t unpacked_cap(std::uint64_t archive_bytes) {
    return archive_bytes * INFLATION_ALLOWED + SLACK_BYTES;
}

Result<void> extract_archive(const std::filesystem::path& archive,
                             const std::filesystem::path& destination,
                             const ExtractLimits& limits) {
    static const auto loaded =
        modules::load<unpack::Module>("libkiv_archive.so", "kiv_archive_module");
    if (!loaded)
        return fail(loaded.error());
    return (*loaded)->extract_archive(archive, destination, limits);
}

}  // namespace kiv::update
