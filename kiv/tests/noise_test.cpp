#include "noise/noise.hpp"
#include "hex.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/support.hpp"

namespace kiv::noise {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The vector files hold well-formed hexadecimal text.
Bytes unhex(const std::string& text) {
    return *kiv::hex::decode(text);
}

SecretKey secret(const std::string& text) {
    return SecretKey(unhex(text));
}

std::vector<nlohmann::json> published_vectors() {
    std::vector<nlohmann::json> vectors;
    const std::filesystem::path folder = std::filesystem::path(KIV_TESTDATA) / "noise";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".json") {
            continue;
        }
        const auto file = nlohmann::json::parse(std::ifstream(entry.path()));
        for (const auto& vector : file.at("vectors")) {
            vectors.push_back(vector);
        }
    }
    return vectors;
}

Handshake side(const nlohmann::json& vector, bool initiator) {
    const std::string prefix = initiator ? "init_" : "resp_";
    auto handshake = Handshake::start(initiator, secret(vector.at(prefix + "static")),
                                      unhex(vector.at(prefix + "prologue")),
                                      secret(vector.at(prefix + "ephemeral")));
    EXPECT_TRUE(handshake.has_value());
    return std::move(*handshake);
}

TEST(Noise, ReproducesPublishedVectorsByteForByte) {
    const auto vectors = published_vectors();
    ASSERT_EQ(vectors.size(), 2u);
    for (const auto& vector : vectors) {
        ASSERT_EQ(vector.at("protocol_name"), std::string(PROTOCOL_NAME));
        Handshake initiator = side(vector, true);
        Handshake responder = side(vector, false);
        std::optional<Transport> initiator_transport;
        std::optional<Transport> responder_transport;
        const auto& messages = vector.at("messages");
        for (std::size_t i = 0; i < messages.size(); ++i) {
            SCOPED_TRACE("message " + std::to_string(i + 1));
            const Bytes payload = unhex(messages[i].at("payload"));
            const bool from_initiator = i % 2 == 0;
            Bytes wire(MAX_MESSAGE);
            Bytes received;
            if (i < 3) {
                Handshake& writer = from_initiator ? initiator : responder;
                Handshake& reader = from_initiator ? responder : initiator;
                auto size = writer.write_message(payload, wire);
                ASSERT_TRUE(size.has_value()) << size.error().text();
                wire.resize(*size);
                auto read = reader.read_message(wire);
                ASSERT_TRUE(read.has_value()) << read.error().text();
                received = *read;
            } else {
                if (!initiator_transport) {
                    initiator_transport.emplace(*initiator.into_transport());
                    responder_transport.emplace(*responder.into_transport());
                }
                Transport& writer = from_initiator ? *initiator_transport : *responder_transport;
                Transport& reader = from_initiator ? *responder_transport : *initiator_transport;
                auto size = writer.encrypt({}, payload, wire);
                ASSERT_TRUE(size.has_value()) << size.error().text();
                wire.resize(*size);
                received.resize(wire.size() - TAG_LEN);
                ASSERT_TRUE(reader.decrypt(wire, received).has_value());
            }
            EXPECT_EQ(kiv::hex::encode(wire), messages[i].at("ciphertext"));
            EXPECT_EQ(received, payload);
            if (i == 2) {
                ASSERT_TRUE(initiator.finished() && responder.finished());
                EXPECT_EQ(initiator.handshake_hash(), responder.handshake_hash());
                if (vector.contains("handshake_hash")) {
                    EXPECT_EQ(kiv::hex::encode(initiator.handshake_hash()),
                              vector.at("handshake_hash"));
                }
                EXPECT_EQ(*initiator.remote_static(),
                          *x25519_public(secret(vector.at("resp_static"))));
                EXPECT_EQ(*responder.remote_static(),
                          *x25519_public(secret(vector.at("init_static"))));
            }
        }
    }
}

TEST(Noise, MessagesOutOfTurnAreRefused) {
    auto keys = generate_keypair();
    ASSERT_TRUE(keys.has_value());
    auto responder = Handshake::start(false, keys->private_key, {});
    Bytes out(MAX_MESSAGE);
    EXPECT_FALSE(responder->write_message({}, out).has_value());
    EXPECT_FALSE(responder->into_transport().has_value());
}

TEST(Noise, GeneratedKeyPairsAreFreshAndMatch) {
    auto first = generate_keypair();
    auto second = generate_keypair();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->public_key, second->public_key);
    EXPECT_EQ(*x25519_public(first->private_key), first->public_key);
    // RFC 7748, section 6.1.
    auto alice =
        kiv::hex::decode("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    EXPECT_EQ(kiv::hex::encode(*x25519_public(SecretKey(*alice))),
              "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
}

class CipherPair : public ::testing::Test {
  protected:
    void SetUp() override {
        const SecretKey key = secret(std::string(64, '7'));
        for (CipherState* state : {&sender, &twin, &receiver}) {
            state->initialize_key(key);
        }
    }
    CipherState sender;
    CipherState twin;
    CipherState receiver;
};

TEST_F(CipherPair, TwoPartSealEqualsOneBufferAndOpensInPlace) {
    const Bytes head = {2, 1};
    Bytes body(60000);
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    Bytes whole = head;
    whole.insert(whole.end(), body.begin(), body.end());

    Bytes split_sealed(whole.size() + TAG_LEN);
    Bytes whole_sealed(whole.size() + TAG_LEN);
    ASSERT_TRUE(sender.encrypt_with_ad({}, head, body, split_sealed).has_value());
    ASSERT_TRUE(twin.encrypt_with_ad({}, {}, whole, whole_sealed).has_value());
    EXPECT_EQ(split_sealed, whole_sealed);

    auto opened = receiver.decrypt_with_ad({}, split_sealed, split_sealed);
    ASSERT_TRUE(opened.has_value());
    split_sealed.resize(*opened);
    EXPECT_EQ(split_sealed, whole);
}

TEST_F(CipherPair, FailedOpeningKeepsTheNonce) {
    const Bytes text = {1, 2, 3};
    Bytes sealed(text.size() + TAG_LEN);
    ASSERT_TRUE(sender.encrypt_with_ad({}, {}, text, sealed).has_value());
    Bytes forged = sealed;
    forged[1] ^= 1;
    Bytes out(text.size());
    auto refused = receiver.decrypt_with_ad({}, forged, out);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), DECRYPT_FAILED);
    EXPECT_FALSE(receiver.decrypt_with_ad({}, Bytes(TAG_LEN - 1), out).has_value());
    ASSERT_TRUE(receiver.decrypt_with_ad({}, sealed, out).has_value());
    EXPECT_EQ(out, text);
}

}  // namespace
}  // namespace kiv::noise
