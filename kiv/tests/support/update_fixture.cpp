#include "support/update_fixture.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <regex>

#include <fmt/format.h>

#include "hex.hpp"
#include "update/base64url.hpp"

namespace kiv::test {
namespace {

std::string release_script() {
    return std::string(KIV_SOURCE_DIR) + "/scripts/release";
}

void make_certificates(const std::filesystem::path& at) {
    const auto p = [&](const char* name) { return (at / name).string(); };
    must_run({"openssl",
              "req",
              "-x509",
              "-newkey",
              "ec",
              "-pkeyopt",
              "ec_paramgen_curve:P-256",
              "-nodes",
              "-keyout",
              p("ca.key"),
              "-out",
              p("ca.pem"),
              "-days",
              "2",
              "-subj",
              "/CN=Tessaloom teste CA",
              "-addext",
              "basicConstraints=critical,CA:TRUE",
              "-addext",
              "keyUsage=critical,keyCertSign,cRLSign"});
    must_run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
              "-keyout", p("servidor.key"), "-out", p("servidor.csr"), "-subj", "/CN=127.0.0.1"});
    write_file(at / "servidor.ext", "subjectAltName=IP:127.0.0.1\n");
    must_run({"openssl", "x509", "-req", "-in", p("servidor.csr"), "-CA", p("ca.pem"), "-CAkey",
              p("ca.key"), "-CAcreateserial", "-out", p("servidor.pem"), "-days", "2", "-extfile",
              p("servidor.ext")});
}

}  // namespace

bool make_read_only(const std::filesystem::path& folder) {
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) ==
               0;
}

std::string must_run(const std::vector<std::string>& argv) {
    auto done = run(argv);
    EXPECT_EQ(done.exit_code, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": "
                                 << done.err;
    return done.out;
}

UpdateWorld::UpdateWorld() {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(config());
    std::filesystem::create_directories(served() / "atualizacoes");
    make_certificates(root());
    must_run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", signing_key().string()});
    public_key_ = must_run({release_script(), "--public-key", signing_key().string()});
    while (!public_key_.empty() && public_key_.back() == '\n')
        public_key_.pop_back();
    server_ = std::make_unique<Child>(std::vector<std::string>{
        "/usr/bin/python3", std::string(KIV_SOURCE_DIR) + "/kiv/tests/support/update_server.py",
        served().string(), (root() / "servidor.pem").string(), (root() / "servidor.key").string()});
    EXPECT_TRUE(server_->wait_for("PORT ")) << server_->output();
    std::smatch found;
    auto output = server_->output();
    if (std::regex_search(output, found, std::regex("PORT ([0-9]+)")))
        port_ = std::stoi(found[1]);
}

UpdateWorld::~UpdateWorld() = default;

std::string UpdateWorld::base_url() const {
    return "https://127.0.0.1:" + std::to_string(port_);
}

Env UpdateWorld::env() const {
    return {{"KIV_UPDATE_URL", base_url()},          {"KIV_UPDATE_KEY", public_key_},
            {"KIV_CA_FILE", ca_file().string()},     {"HOME", home().string()},
            {"XDG_DATA_HOME", data_home().string()}, {"KIV_HOME", config().string()}};
}

std::shared_ptr<void> UpdateWorld::enter() const {
    auto held = std::make_shared<std::vector<std::unique_ptr<ScopedEnv>>>();
    for (const auto& [name, value] : env())
        held->push_back(std::make_unique<ScopedEnv>(name, value));
    return held;
}

void UpdateWorld::make_bundle(const std::filesystem::path& folder, const std::string& program,
                              const std::string& version, const std::string& identifier,
                              const std::string& name) {
    std::filesystem::create_directories(folder / "bin");
    // Without its debug information the program packs in a few seconds even on a loaded machine.
    must_run({"objcopy", "--strip-debug", program, (folder / "bin" / name).string()});
    ::chmod((folder / "bin" / name).c_str(), 0755);
    write_file(folder / "bundle.json",
               R"({"identificador":")" + identifier + R"(","versao":")" + version + "\"}");
}

std::filesystem::path UpdateWorld::publish(const std::filesystem::path& bundle,
                                           const std::string& files_route,
                                           const std::string& nota) {
    auto out = must_run({release_script(), bundle.string(), signing_key().string(),
                         base_url() + "/" + files_route, (served() / "atualizacoes").string(),
                         "--nota", nota});
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

void UpdateWorld::serve_manifest(const std::string& text) const {
    write_file(served() / "atualizacoes" / "manifesto.json", text);
}

}  // namespace kiv::test

namespace kiv::test {

void UpdateWorld::serve_signed(const std::string& manifest_json) const {
    auto dados = update::base64url_encode(std::span(
        reinterpret_cast<const std::uint8_t*>(manifest_json.data()), manifest_json.size()));
    write_file(root() / "dados", dados);
    auto signature = must_run({"openssl", "pkeyutl", "-sign", "-inkey", signing_key().string(),
                               "-rawin", "-in", (root() / "dados").string()});
    std::string envelope =
        R"({"dados":")" + dados + R"(","assinatura":")" +
        update::base64url_encode(
            std::span(reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size())) +
        "\"}";
    serve_manifest(envelope);
}

std::string UpdateWorld::manifest_for(const std::filesystem::path& archive, const std::string& url,
                                      const std::string& versao) {
    auto bytes = read_file(archive);
    std::uint8_t digest[32];
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return fmt::format(
        R"({{"produto":"tessaloom","versao":"{}","pacotes":{{"linux":{{"arquivos":[{{"nome":"{}",)"
        R"("url":"{}","tamanho":{},"sha256":"{}"}}]}}}}}})",
        versao, archive.filename().string(), url, bytes.size(),
        hex::encode(std::span(digest, length)));
}

}  // namespace kiv::test
