#include "core/identity/AccessCode.hpp"
#include "core/identity/DeviceCode.hpp"
#include "core/identity/Ed25519Key.hpp"
#include "core/identity/Encoding.hpp"

#include <gtest/gtest.h>

#include <set>

namespace quorvi::identity {
namespace {

Bytes hex(std::string_view s) { return *from_hex(s); }

// Vectors computed independently with Python's hashlib:
//   sha256(b"quorvi-device-code-v1:" + pk)[:8] big-endian, mod 900000000, + 100000000.
TEST(DeviceCodeTest, DerivationMatchesIndependentVectors) {
    struct Case {
        std::string pk_hex;
        std::string code;
    };
    const std::vector<Case> cases = {
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "752123573"},
        {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "568384922"},
        {"0000000000000000000000000000000000000000000000000000000000000000", "373648317"},
        // Public key of RFC 8032 test 1.
        {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "357936336"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(derive_device_code(hex(c.pk_hex)), c.code) << c.pk_hex;
    }
}

TEST(DeviceCodeTest, DerivationIsDeterministicAndAlwaysNineDigits) {
    for (int i = 0; i < 200; ++i) {
        const auto key = generate_p2p_secret();
        const std::string code = derive_device_code(key.public_key());
        EXPECT_EQ(code, derive_device_code(key.public_key()));
        ASSERT_EQ(code.size(), 9u);
        EXPECT_NE(code[0], '0');
        EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);
    }
}

TEST(DeviceCodeTest, Normalisation) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"  123-456 789  ", "123456789"},
        {"123456789", "123456789"},
        {"\t123 456 789\n", "123456789"},
        {"\u3000123456789\u00a0", "123456789"},  // Unicode white space at the ends
        {"123.456.789", ""},
        {"123a56789", ""},
        {"123\t456789", ""},  // a tab inside is not a separator
        {"123_456_789", ""},
        {"１２３456789", ""},  // full-width digits are not ASCII digits
        {"", ""},
        {"   ", ""},
        {" - - ", ""},
        {"1234", "1234"},
        {"--12--34--", "1234"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_device_code(c.input), c.expected) << '"' << c.input << '"';
    }
}

TEST(DeviceCodeTest, Formatting) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"123456789", "123 456 789"},
        {"123-456-789", "123 456 789"},
        {" 123 456789 ", "123 456 789"},
        {"12345", "12345"},
        {" 12345 ", " 12345 "},
        {"12a456789", "12a456789"},
        {"1234567890", "1234567890"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_device_code(c.input), c.expected) << '"' << c.input << '"';
    }
}

TEST(AccessCodeTest, PinIsSixDigitsWithLeadingZeros) {
    EXPECT_EQ(format_pairing_pin(42), "000042");
    EXPECT_EQ(format_pairing_pin(0), "000000");
    EXPECT_EQ(format_pairing_pin(999999), "999999");
    for (int i = 0; i < 500; ++i) {
        const std::string pin = generate_pairing_pin();
        ASSERT_EQ(pin.size(), kPairingPinLength);
        EXPECT_EQ(pin.find_first_not_of("0123456789"), std::string::npos) << pin;
    }
}

TEST(AccessCodeTest, StrongCodeUsesOnlyItsAlphabet) {
    EXPECT_EQ(kStrongAccessCodeAlphabet.size(), 32u);
    std::set<char> seen;
    for (int i = 0; i < 500; ++i) {
        const std::string code = generate_strong_access_code();
        ASSERT_EQ(code.size(), 8u);
        for (char c : code) {
            EXPECT_NE(kStrongAccessCodeAlphabet.find(c), std::string_view::npos) << code;
            EXPECT_TRUE(c != 'I' && c != 'O' && c != '0' && c != '1') << code;
            seen.insert(c);
        }
    }
    // 4000 uniform draws from 32 symbols reach every symbol (miss chance below 1e-50).
    EXPECT_EQ(seen.size(), 32u);
}

TEST(AccessCodeTest, PinDigitsAreRoughlyUniform) {
    // Every digit position sees every digit; a modulo-biased or stuck generator fails this.
    std::array<std::array<int, 10>, 6> counts{};
    for (int i = 0; i < 3000; ++i) {
        const std::string pin = generate_pairing_pin();
        for (std::size_t p = 0; p < 6; ++p) ++counts[p][pin[p] - '0'];
    }
    for (const auto& position : counts) {
        for (int n : position) {
            EXPECT_GT(n, 200);  // expected 300 each
            EXPECT_LT(n, 400);
        }
    }
}

}  // namespace
}  // namespace quorvi::identity
