// The update tests' world, made afresh per fixture: a throwaway CA and a server certificate for
// 127.0.0.1 (openssl CLI), a throwaway Ed25519 update key (`openssl genpkey`), an HTTPS server on
// 127.0.0.1 serving a folder plus hostile routes (update_server.py), releases made by
// scripts/release, and HOME, XDG_DATA_HOME and KIV_HOME inside a temporary folder.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "support/support.hpp"

namespace kiv::test {

class UpdateWorld {
  public:
    UpdateWorld();
    ~UpdateWorld();

    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path home() const { return root() / "casa"; }
    std::filesystem::path config() const { return root() / "config"; }
    std::filesystem::path data_home() const { return home() / ".local" / "share"; }
    std::filesystem::path opt() const { return home() / ".local" / "opt"; }
    // The served folder: the manifest is served/atualizacoes/manifesto.json.
    std::filesystem::path served() const { return root() / "servido"; }
    std::string base_url() const;
    const std::string& public_key() const { return public_key_; }
    std::filesystem::path ca_file() const { return root() / "ca.pem"; }
    std::filesystem::path signing_key() const { return root() / "atualizacao.key"; }

    // The environment of a program of this world: address, key, CA, HOME, KIV_HOME, XDG.
    Env env() const;
    // The same environment set in this process for the life of the returned object.
    std::shared_ptr<void> enter() const;

    // A bundle at `folder`: bin/`name` (a copy of `program`) and bundle.json.
    static void make_bundle(const std::filesystem::path& folder, const std::string& program,
                            const std::string& version, const std::string& identifier,
                            const std::string& name = "kiv");
    // Makes a release of `bundle` with scripts/release and publishes its manifest; the archive
    // is announced under `files_route` ("atualizacoes", or a test route such as
    // "longer/atualizacoes"). Returns the archive's path.
    std::filesystem::path publish(const std::filesystem::path& bundle,
                                  const std::string& files_route = "atualizacoes",
                                  const std::string& nota = "pt=Novidades");
    // Serves `text` as the manifest.
    void serve_manifest(const std::string& text) const;
    // Serves the manifest JSON signed with the world's key.
    void serve_signed(const std::string& manifest_json) const;
    // A manifest offering `archive` (announced at `url`) as the "linux" package of `versao`.
    static std::string manifest_for(const std::filesystem::path& archive, const std::string& url,
                                    const std::string& versao);

  private:
    TempDir dir_;
    std::unique_ptr<Child> server_;
    int port_ = 0;
    std::string public_key_;
};

// Bind-mounts `folder` read-only in a private mount namespace of this process (root only; for
// forked test bodies).
bool make_read_only(const std::filesystem::path& folder);

// Runs a command that must succeed; its standard output.
std::string must_run(const std::vector<std::string>& argv);

}  // namespace kiv::test
