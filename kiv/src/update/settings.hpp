// Where updates come from and whom they must be signed by. Both are build-time values
// (KIV_UPDATE_URL, KIV_UPDATE_KEY) that environment variables of the same names replace at run
// time; whoever sets this process's environment can already run code as its user.
#pragma once

#include <optional>
#include <string>

namespace kiv::update {

// The update server's base address without a trailing "/", or nothing when none is configured.
std::optional<std::string> server_base();
// The address of the signed manifest: <base>/atualizacoes/manifesto.json.
std::optional<std::string> manifest_url();
// The Ed25519 verification key as 43 base64url characters, exactly as configured.
std::string verification_key();
// The page where a user downloads a release by hand: <base>/baixar.
std::string default_download_page();

}  // namespace kiv::update
