#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "events.hpp"

#include "hex.hpp"
#include "identity.hpp"
#include "noise/noise.hpp"
#include "support/support.hpp"

using kiv::test::ScopedEnv;

TEST(MachineId, SurroundingBlanksAreIgnoredAndEmptyStillCounts) {
    EXPECT_EQ(kiv::identity::machine_id_of(" \tabc\n"), kiv::identity::machine_id_of("abc"));
    EXPECT_NE(kiv::identity::machine_id_of("abd"), kiv::identity::machine_id_of("abc"));
    // The digest of the fixed prefix alone.
    EXPECT_EQ(kiv::identity::machine_id_of(""),
              "dbe8aac4883fc6e34d1c530f9fa234d8898fe02494ecdbf8415ebc99ab183a7a");
    EXPECT_EQ(kiv::identity::machine_id_of("  "), kiv::identity::machine_id_of(""));
}

TEST(MachineId, ComesFromKivMachineOnceForTheProcess) {
    auto child = kiv::test::run_forked([] {
        ScopedEnv machine("KIV_MACHINE", " studio ");
        auto first = kiv::identity::machine_id();
        ScopedEnv other("KIV_MACHINE", "elsewhere");
        bool same = kiv::identity::machine_id() == first;
        return first == kiv::identity::machine_id_of("studio") && same ? 0 : 1;
    });
    EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
}

TEST(DeviceName, KivNameWinsEvenEmptyElseNodeNameWithoutLocal) {
    {
        ScopedEnv name("KIV_NAME", "");
        EXPECT_EQ(kiv::identity::device_name(), "");
    }
    {
        ScopedEnv name("KIV_NAME", "Sala de Estar");
        EXPECT_EQ(kiv::identity::device_name(), "Sala de Estar");
    }
    ScopedEnv name("KIV_NAME", std::nullopt);
    EXPECT_FALSE(kiv::identity::device_name().ends_with(".local"));
    struct Case {
        const char* node;
        const char* name;
    } cases[] = {{"Studio.local", "Studio"},
                 {"Studio.local.local", "Studio"},
                 {"Studio", "Studio"},
                 {".local", ""},
                 {"Studio.Local", "Studio.Local"},
                 {"local", "local"}};
    for (const auto& c : cases)
        EXPECT_EQ(kiv::identity::without_local_suffix(c.node), c.name) << c.node;
}

TEST(Hex, EncodesLowerCaseAndRefusesBadText) {
    std::vector<std::uint8_t> bytes = {0x00, 0xab, 0x7f, 0xff};
    EXPECT_EQ(kiv::hex::encode(bytes), "00ab7fff");
    EXPECT_EQ(kiv::hex::decode("00AB7fff"), bytes);
    EXPECT_FALSE(kiv::hex::decode("abc"));
    EXPECT_FALSE(kiv::hex::decode("zz"));
}

TEST(ShortId, IsTheFirstEightCharacters) {
    EXPECT_EQ(kiv::identity::short_id("0123456789abcdef"), "01234567");
    EXPECT_EQ(kiv::identity::short_id("abc"), "abc");
}

namespace {

namespace fs = std::filesystem;
using kiv::identity::Identity;
using kiv::test::read_file;
using kiv::test::TempDir;
using kiv::test::write_file;

const std::string MACHINE = kiv::identity::machine_id_of("this one");
// A matching key pair: KEY_A is the private key, KEY_B its public key.
const kiv::noise::KeyPair PAIR = *kiv::noise::generate_keypair();
const std::string KEY_A = kiv::hex::encode(PAIR.private_key.view());
const std::string KEY_B = kiv::hex::encode(PAIR.public_key);

std::string identity_text(const std::string& name, const std::string& private_key,
                          const std::string& public_key,
                          const std::optional<std::string>& machine) {
    std::string text = "{\n  \"name\": \"" + name + "\",\n  \"private_key\": \"" + private_key +
                       "\",\n  \"public_key\": \"" + public_key + "\"";
    if (machine)
        text += ",\n  \"machine\": \"" + *machine + "\"";
    return text + "\n}";
}

bool is_key_text(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

bool logged(kiv::chan::Receiver<kiv::events::Event>& events, std::string_view line) {
    while (auto event = events.try_recv()) {
        if (auto* log = std::get_if<kiv::events::Log>(&*event); log && log->text == line)
            return true;
    }
    return false;
}

}  // namespace

TEST(IdentityFile, FirstRunCreatesAnOwnerOnlyFileWithMatchingKeys) {
    TempDir dir;
    ScopedEnv name("KIV_NAME", "Studio \"A\"");
    auto folder = dir / "deep" / "kiv";
    auto created = kiv::identity::load_or_create_in(folder, MACHINE);
    ASSERT_TRUE(created) << created.error().text();
    EXPECT_EQ(created->name, "Studio \"A\"");
    EXPECT_TRUE(is_key_text(created->private_key));
    EXPECT_TRUE(is_key_text(created->public_key));
    EXPECT_EQ(created->machine, MACHINE);
    auto private_bytes = kiv::hex::decode(created->private_key);
    kiv::noise::SecretKey private_key(*private_bytes);
    EXPECT_EQ(kiv::hex::encode(*kiv::noise::x25519_public(private_key)), created->public_key);
    auto file = folder / "identity.json";
    EXPECT_EQ(read_file(file), identity_text("Studio \\\"A\\\"", created->private_key,
                                             created->public_key, MACHINE));
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_FALSE(fs::exists(folder / "identity.json.novo"));
    auto again = kiv::identity::load_or_create_in(folder, MACHINE);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *created);
}

TEST(IdentityFile, WithoutMachineIdANewIdentityHasNoneAndEmptyNameIsKept) {
    TempDir dir;
    ScopedEnv name("KIV_NAME", "");
    auto created = kiv::identity::load_or_create_in(dir.path(), std::nullopt);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->name, "");
    EXPECT_EQ(read_file(dir / "identity.json"),
              identity_text("", created->private_key, created->public_key, std::nullopt));
}

TEST(IdentityFile, MachineIsAddedToAnOlderFileKeepingItsKeys) {
    TempDir dir;
    write_file(dir / "identity.json", R"({"public_key":")" + KEY_B + R"(","private_key":")" +
                                          KEY_A + R"(","name":"Ana","machine":null,"extra":[1]})");
    auto loaded = kiv::identity::load_or_create_in(dir.path(), MACHINE);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, (Identity{"Ana", KEY_A, KEY_B, MACHINE}));
    EXPECT_EQ(read_file(dir / "identity.json"), identity_text("Ana", KEY_A, KEY_B, MACHINE));
}

TEST(IdentityFile, UnknownOrSameMachineLeavesTheFileUntouched) {
    TempDir dir;
    struct Case {
        std::string text;
        std::optional<std::string> computed;
        Identity expected;
    } cases[] = {
        {R"(["Ana",")" + KEY_A + R"(",")" + KEY_B + R"(","other"])",
         std::nullopt,
         {"Ana", KEY_A, KEY_B, "other"}},
        {R"(  {"name":"Ana","private_key":")" + KEY_A + R"(","public_key":")" + KEY_B + R"("} )",
         std::nullopt,
         {"Ana", KEY_A, KEY_B, std::nullopt}},
        {R"({"name":"Ana","private_key":")" + KEY_A + R"(","public_key":")" + KEY_B +
             R"(","machine":")" + MACHINE + R"("})",
         MACHINE,
         {"Ana", KEY_A, KEY_B, MACHINE}},
    };
    for (const auto& c : cases) {
        write_file(dir / "identity.json", c.text);
        EXPECT_EQ(kiv::identity::load_or_create_in(dir.path(), c.computed), c.expected) << c.text;
        EXPECT_EQ(read_file(dir / "identity.json"), c.text);
    }
}

TEST(IdentityFile, AnotherMachineRenewsTheKeysAndForgetsThePeers) {
    TempDir dir;
    auto events = kiv::events::subscribe();
    write_file(dir / "identity.json", identity_text("Ana", KEY_A, KEY_B, "elsewhere"));
    write_file(dir / "peers.json", "[]");
    auto renewed = kiv::identity::load_or_create_in(dir.path(), MACHINE);
    ASSERT_TRUE(renewed);
    EXPECT_EQ(renewed->name, "Ana");
    EXPECT_EQ(renewed->machine, MACHINE);
    EXPECT_NE(renewed->private_key, KEY_A);
    EXPECT_TRUE(is_key_text(renewed->public_key));
    EXPECT_FALSE(fs::exists(dir / "peers.json"));
    EXPECT_EQ(read_file(dir / "identity.json"),
              identity_text("Ana", renewed->private_key, renewed->public_key, MACHINE));
    EXPECT_TRUE(logged(events,
                       "esta pasta de configuração veio de outro computador; este aqui vira um "
                       "aparelho novo e precisa ser pareado"));
}

TEST(IdentityFile, FaultyFilesAreReportedAndNeverReplaced) {
    TempDir dir;
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {R"({"name":"A","name":"B","private_key":"","public_key":""})", "identity.json inválido"},
        {R"({"name":"A","private_key":""})", "identity.json inválido"},
        {R"({"name":1,"private_key":"","public_key":""})", "identity.json inválido"},
        {R"({"name":"A","private_key":"","public_key":""} x)", "identity.json inválido"},
        {"", "identity.json inválido"},
        {"{\"name\":\"\xff\",\"private_key\":\"\",\"public_key\":\"\"}",
         "lendo identity.json: stream did not contain valid UTF-8"},
        {identity_text("A", KEY_A.substr(2), KEY_B, std::nullopt),
         "identity.json inválido: a chave privada não tem 64 dígitos hexadecimais"},
        {identity_text("A", "zz" + KEY_A.substr(2), KEY_B, std::nullopt),
         "identity.json inválido: a chave privada não tem 64 dígitos hexadecimais"},
        {identity_text("A", KEY_A, std::string(64, 'b'), MACHINE),
         "identity.json inválido: a chave pública não corresponde à chave privada"},
        {identity_text("A", std::string(64, 'a'), KEY_B, MACHINE),
         "identity.json inválido: a chave pública não corresponde à chave privada"},
    };
    for (const auto& c : cases) {
        write_file(dir / "identity.json", c.text);
        auto loaded = kiv::identity::load_or_create_in(dir.path(), MACHINE);
        ASSERT_FALSE(loaded) << c.text;
        EXPECT_EQ(loaded.error().text(), c.error) << c.text;
        EXPECT_EQ(read_file(dir / "identity.json"), c.text);
    }
    std::filesystem::remove(dir / "identity.json");
    std::filesystem::create_directory(dir / "identity.json");
    auto folder = kiv::identity::load_or_create_in(dir.path(), MACHINE);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().text(), "lendo identity.json: " + kiv::errno_text(EISDIR));
    std::filesystem::remove(dir / "identity.json");
    write_file(dir / "identity.json", R"({"name":"A","name":"B"})");
    auto loaded = kiv::identity::load_or_create_in(dir.path(), MACHINE);
    ASSERT_TRUE(loaded.error().cause);
    EXPECT_NE(loaded.error().cause->text().find("duplicate field `name`"), std::string::npos);
}

TEST(IdentityFile, AFolderThatCannotBeCreatedIsReported) {
    TempDir dir;
    write_file(dir / "file", "");
    auto loaded = kiv::identity::load_or_create_in(dir / "file" / "kiv", MACHINE);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text(), "criando pasta de configuração");
}

TEST(IdentityFile, ThreadsCreatingAtOnceEndWithOneKey) {
    TempDir dir;
    std::vector<std::thread> threads;
    std::vector<kiv::Result<Identity>> results(8);
    for (auto& result : results)
        threads.emplace_back(
            [&] { result = kiv::identity::load_or_create_in(dir.path(), MACHINE); });
    for (auto& thread : threads)
        thread.join();
    for (const auto& result : results) {
        ASSERT_TRUE(result);
        EXPECT_EQ(result->public_key, results[0]->public_key);
    }
}

TEST(IdentityFile, LoadOrCreateUsesTheConfigurationFolderAndKivMachine) {
    TempDir dir;
    auto child = kiv::test::run_forked([&] {
        ScopedEnv home("KIV_HOME", dir.path().string());
        ScopedEnv machine("KIV_MACHINE", "abc");
        auto identity = Identity::load_or_create();
        return identity && identity->machine == kiv::identity::machine_id_of("abc") ? 0 : 1;
    });
    EXPECT_EQ(child.exit_code, 0) << child.out;
    EXPECT_TRUE(fs::exists(dir / "identity.json"));
}
