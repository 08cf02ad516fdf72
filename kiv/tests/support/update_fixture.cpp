#include "support/update_fixture.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <regex>

namespace kiv::test {
namespace {

std::string release_script() {
    return std::string(KIV_SOURCE_DIR) + "/scripts/release";
}

void make_certificates(const std::filesystem::path& at) {
    const auto p = [&](const char* name) { return (at / name).string(); };
    must_run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
              "-nodes", "-keyout", p("ca.key"), "-out", p("ca.pem"), "-days", "2", "-subj",
              "/CN=Tessaloom teste CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
              "keyUsage=critical,keyCertSign,cRLSign"});
    must_run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
              "-keyout", p("servidor.key"), "-out", p("servidor.csr"), "-subj", "/CN=127.0.0.1"});
    write_file(at / "servidor.ext", "subjectAltName=IP:127.0.0.1\n");
    must_run({"openssl", "x509", "-req", "-in", p("servidor.csr"), "-CA", p("ca.pem"), "-CAkey",
              p("ca.key"), "-CAcreateserial", "-out", p("servidor.pem"), "-days", "2", "-extfile",
              p("servidor.ext")});
}

}  // namespace

std::string must_run(const std::vector<std::string>& argv) {
    auto done = run(argv);
    EXPECT_EQ(done.exit_code, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": "
                                 << done.err;
    return done.out;
}

UpdateWorld::UpdateWorld() {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(served() / "atualizacoes");
    make_certificates(root());
    must_run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", signing_key().string()});
    public_key_ = must_run({release_script(), "--public-key", signing_key().string()});
    while (!public_key_.empty() && public_key_.back() == '\n')
        public_key_.pop_back();
    server_ = std::make_unique<Child>(std::vector<std::string>{
        "/usr/bin/python3", std::string(KIV_SOURCE_DIR) + "/kiv/tests/support/update_server.py",
        served().string(), (root() / "servidor.pem").string(),
        (root() / "servidor.key").string()});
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
    return {{"KIV_UPDATE_URL", base_url()},
            {"KIV_UPDATE_KEY", public_key_},
            {"KIV_CA_FILE", ca_file().string()},
            {"HOME", home().string()},
            {"XDG_DATA_HOME", data_home().string()},
            {"KIV_HOME", config().string()}};
}

std::shared_ptr<void> UpdateWorld::enter() const {
    auto held = std::make_shared<std::vector<std::unique_ptr<ScopedEnv>>>();
    for (const auto& [name, value] : env())
        held->push_back(std::make_unique<ScopedEnv>(name, value));
    return held;
}

void UpdateWorld::make_bundle(const std::filesystem::path& folder, const std::string& program,
                              const std::string& version, const std::string& identifier) {
    std::filesystem::create_directories(folder / "bin");
    std::filesystem::copy_file(program, folder / "bin" / "kiv",
                               std::filesystem::copy_options::overwrite_existing);
    ::chmod((folder / "bin" / "kiv").c_str(), 0755);
    write_file(folder / "bundle.json",
               R"({"identificador":")" + identifier + R"(","versao":")" + version + "\"}");
}

std::filesystem::path UpdateWorld::publish(const std::filesystem::path& bundle,
                                           const std::string& files_route) {
    auto out = must_run({release_script(), bundle.string(), signing_key().string(),
                         base_url() + "/" + files_route, (served() / "atualizacoes").string()});
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

void UpdateWorld::serve_manifest(const std::string& text) const {
    write_file(served() / "atualizacoes" / "manifesto.json", text);
}

}  // namespace kiv::test
