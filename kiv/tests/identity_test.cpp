#include <gtest/gtest.h>

#include "hex.hpp"
#include "identity.hpp"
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

TEST(Keys, PairsAreFreshAndPublicKeysFollowFromPrivateOnes) {
    auto first = kiv::identity::generate_key_pair();
    auto second = kiv::identity::generate_key_pair();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->private_key, second->private_key);
    EXPECT_EQ(kiv::identity::public_key_of(first->private_key), first->public_key);
    // RFC 7748, section 6.1.
    auto alice =
        kiv::hex::decode("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    std::array<std::uint8_t, 32> private_key{};
    std::copy(alice->begin(), alice->end(), private_key.begin());
    EXPECT_EQ(kiv::hex::encode(*kiv::identity::public_key_of(private_key)),
              "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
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
