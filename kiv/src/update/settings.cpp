#include "update/settings.hpp"

#include <cstdlib>

#ifndef KIV_UPDATE_URL
#define KIV_UPDATE_URL ""
#endif
#ifndef KIV_UPDATE_KEY
#define KIV_UPDATE_KEY ""
#endif

namespace kiv::update {
namespace {

std::string setting(const char* name, const char* built_in) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : built_in;
}

}  // namespace

std::optional<std::string> server_base() {
    std::string base = setting("KIV_UPDATE_URL", KIV_UPDATE_URL);
    while (base.ends_with('/'))
        base.pop_back();
    if (base.empty())
        return std::nullopt;
    return base;
}

std::optional<std::string> manifest_url() {
    auto base = server_base();
    if (!base)
        return std::nullopt;
    return *base + "/atualizacoes/manifesto.json";
}

std::string verification_key() {
    return setting("KIV_UPDATE_KEY", KIV_UPDATE_KEY);
}

std::string default_download_page() {
    return server_base().value_or("") + "/baixar";
}

}  // namespace kiv::update
