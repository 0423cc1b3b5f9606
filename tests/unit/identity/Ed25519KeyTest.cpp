#include "core/identity/Ed25519Key.hpp"
#include "core/identity/Encoding.hpp"

#include <gtest/gtest.h>

namespace quorvi::identity {
namespace {

Bytes hex(std::string_view s) { return *from_hex(s); }

// RFC 8032, section 7.1, test 2 (one-byte message 0x72).
constexpr std::string_view kSeed = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
constexpr std::string_view kPublic = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
constexpr std::string_view kSignature =
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
    "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00";

TEST(Ed25519KeyTest, MatchesRfc8032Vector) {
    const auto key = decode_secret_hex(kSeed);
    ASSERT_TRUE(key);
    EXPECT_EQ(to_hex(key->public_key()), kPublic);
    const std::uint8_t message[] = {0x72};
    const auto sig = key->sign(message);
    EXPECT_EQ(to_hex(sig), kSignature);
    EXPECT_TRUE(ed25519_verify_strict(key->public_key(), message, sig));
}

TEST(Ed25519KeyTest, StrictVerificationRejectsForgeriesAndWeakEncodings) {
    const auto key = generate_p2p_secret();
    const std::uint8_t message[] = {'h', 'i'};
    const auto sig = key.sign(message);
    ASSERT_TRUE(ed25519_verify_strict(key.public_key(), message, sig));

    auto tampered = sig;
    tampered[0] ^= 1;
    EXPECT_FALSE(ed25519_verify_strict(key.public_key(), message, tampered));

    // S + L (the group order) is the same scalar in a non-canonical encoding.
    const Bytes l = hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    auto non_canonical = sig;
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned sum = non_canonical[32 + i] + l[i] + carry;
        non_canonical[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    if (carry == 0) {
        EXPECT_FALSE(ed25519_verify_strict(key.public_key(), message, non_canonical));
    }

    // The identity point (small order) as public key with R = identity, S = 0: it satisfies
    // the cofactored equation for every message but must be refused.
    std::array<std::uint8_t, 32> identity_point{};
    identity_point[0] = 1;
    Ed25519Signature weak{};
    weak[0] = 1;
    EXPECT_FALSE(ed25519_verify_strict(identity_point, message, weak));
}

TEST(Ed25519KeyTest, SecretHexDecoding) {
    const std::string lower(kSeed);
    std::string upper = lower;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string text;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {lower, true},
        {upper, true},
        {"  " + upper + "\n", true},
        {lower.substr(0, 62), false},
        {lower + "00", false},
        {lower.substr(0, 63) + "g", false},
        {lower.substr(0, 32) + " " + lower.substr(32), false},
        {"", false},
    };
    for (const auto& c : cases) {
        const auto key = decode_secret_hex(c.text);
        EXPECT_EQ(key.has_value(), c.accepted) << c.text;
        if (key) {
            EXPECT_EQ(to_hex(key->public_key()), kPublic);
        }
    }
}

TEST(Ed25519KeyTest, NewSecretsDifferAndRoundTripThroughHex) {
    const auto a = generate_p2p_secret();
    const auto b = generate_p2p_secret();
    EXPECT_NE(a.secret_bytes(), b.secret_bytes());
    const auto again = decode_secret_hex(to_hex(a.secret_bytes()));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, a);
}

}  // namespace
}  // namespace quorvi::identity
