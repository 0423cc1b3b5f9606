/*
 * Pins Ed25519 signing, strict verification and secret decoding to known answers. Fixed seeds go
 * through decode_secret_hex, and the resulting key derives the public key and signs. Fresh keys
 * from generate_p2p_secret serve the rejection and round-trip checks, where no fixed output is
 * needed. Each test builds its own keys, so order does not matter.
 */
#include "core/identity/Ed25519Key.hpp"
#include "core/identity/Encoding.hpp"

#include <gtest/gtest.h>

namespace quorvi::identity {
namespace {

// Dereferences the result unchecked, so pass only well-formed hex literals; input that from_hex
// refuses would be undefined behaviour here, not a test failure.
Bytes hex(std::string_view s) { return *from_hex(s); }

// RFC 8032, section 7.1, test 2 (one-byte message 0x72).
constexpr std::string_view kSeed = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
constexpr std::string_view kPublic = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
constexpr std::string_view kSignature =
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
    "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00";

TEST(Ed25519KeyTest, MatchesRfc8032Vectors) {
    struct Vector {
        std::string_view seed, public_key, message, signature;
    };
    // RFC 8032, section 7.1, tests 1 to 3 (empty, one-byte and two-byte messages).
    const Vector vectors[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {kSeed, kPublic, "72", kSignature},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    };
    for (const auto& v : vectors) {
        const auto key = decode_secret_hex(v.seed);
        ASSERT_TRUE(key) << v.seed;
        // The vectors are lower-case and compared as text, so to_hex must emit lower-case digits
        // without separators.
        EXPECT_EQ(to_hex(key->public_key()), v.public_key);
        const Bytes message = hex(v.message);
        const auto sig = key->sign(message);
        EXPECT_EQ(to_hex(sig), v.signature);
        EXPECT_TRUE(ed25519_verify_strict(key->public_key(), message, sig));
    }
}

TEST(Ed25519KeyTest, StrictVerificationRejectsForgeriesAndWeakEncodings) {
    const auto key = generate_p2p_secret();
    const std::uint8_t message[] = {'h', 'i'};
    const auto sig = key.sign(message);
    // Establishes that the untouched signature verifies; otherwise the rejections below could pass
    // for the wrong reason.
    ASSERT_TRUE(ed25519_verify_strict(key.public_key(), message, sig));

    auto tampered = sig;
    // Flips one bit in R, the first 32 bytes of the signature; S fills the last 32.
    tampered[0] ^= 1;
    EXPECT_FALSE(ed25519_verify_strict(key.public_key(), message, tampered));

    // S + L (the group order) is the same scalar in a non-canonical encoding.
    const Bytes l = hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    auto non_canonical = sig;
    unsigned carry = 0;
    // Adds L to S byte by byte, least significant byte first, because Ed25519 scalars are
    // little-endian. For example, 0x20 + 0xed = 0x10d stores 0x0d and carries 1 into the next
    // byte.
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned sum = non_canonical[32 + i] + l[i] + carry;
        non_canonical[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    // A carry out of the last byte would mean the sum was cut to 256 bits and no longer equals S +
    // L. A canonical S is below L, which is just over 2^252, so the sum fits.
    if (carry == 0) {
        EXPECT_FALSE(ed25519_verify_strict(key.public_key(), message, non_canonical));
    }

    // The identity point (small order) as public key with R = identity, S = 0: it satisfies
    // the cofactored equation for every message but must be refused.
    std::array<std::uint8_t, 32> identity_point{};
    // A point is encoded as its little-endian y coordinate with the sign of x in the top bit, so
    // the identity (0, 1) is a 1 followed by zeros.
    identity_point[0] = 1;
    Ed25519Signature weak{};
    weak[0] = 1;
    EXPECT_FALSE(ed25519_verify_strict(identity_point, message, weak));
}

TEST(Ed25519KeyTest, SecretHexDecoding) {
    const std::string lower(kSeed);
    std::string upper = lower;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string text;
        bool accepted;
    };
    // A secret is exactly 64 hex digits in either case, with surrounding whitespace ignored. The
    // refused entries cover 31 bytes, 33 bytes, a bad digit at the right length, whitespace inside
    // the digits, and no digits.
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
            // Upper-case and padded input must give the same key as the plain form, not merely be
            // accepted.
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
