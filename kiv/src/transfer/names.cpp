#include "transfer/names.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "file.hpp"

namespace kiv::transfer {
namespace {

bool reserved_stem(std::string_view stem) {
    std::string upper(stem);
    std::ranges::transform(upper, upper.begin(), [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    constexpr std::array<std::string_view, 6> names{"CON", "PRN",    "AUX",
                                                    "NUL", "CONIN$", "CONOUT$"};
    if (std::ranges::find(names, upper) != names.end())
        return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
           upper[3] >= '0' && upper[3] <= '9';
}

}  // namespace

std::string clean_name(std::string_view part) {
    auto end = part.find_last_not_of(". ");
    if (end == std::string_view::npos)
        return "arquivo";
    std::string trimmed(part.substr(0, end + 1));
    if (reserved_stem(std::string_view(trimmed).substr(0, trimmed.find('.'))))
        return "_" + trimmed;
    return trimmed;
}

Result<std::string> received_name(std::string_view announced) {
    if (announced.find('\0') != std::string_view::npos)
        return fail("o nome do arquivo contém um caractere nulo");
    auto last = file::final_name(std::filesystem::path(std::string(announced)));
    return last ? clean_name(*last) : std::string("arquivo");
}

std::string numbered_name(std::string_view name, unsigned n) {
    if (n == 0)
        return std::string(name);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name == "..")
        return fmt::format("{} ({})", name, n);
    return fmt::format("{} ({}){}", name.substr(0, dot), n, name.substr(dot));
}

Result<unsigned> first_free_number(const std::filesystem::path& folder, std::string_view name) {
    for (unsigned n = 0; n < MAX_NUMBER; ++n) {
        struct stat entry {};
        if (::lstat((folder / numbered_name(name, n)).c_str(), &entry) == 0)
            continue;
        if (errno == ENOENT)
            return n;
        return fail(errno_text(errno));
    }
    return fail(fmt::format("nenhum nome livre para {}", name));
}

Result<std::string> claim_free_name(std::string_view name, const Claim& claim, unsigned from) {
    for (unsigned n = from; n < MAX_NUMBER; ++n) {
        std::string candidate = numbered_name(name, n);
        int err = claim(candidate);
        if (err == 0)
            return candidate;
        if (err != EEXIST)
            return fail(errno_text(err));
    }
    return fail(fmt::format("nenhum nome livre para {}", name));
}

}  // namespace kiv::transfer
