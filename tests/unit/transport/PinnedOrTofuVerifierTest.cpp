/*
 * Checks how a certificate fingerprint is judged against an optional pin and how a mismatch is
 * reported. Each pin is tried both on a ready hex fingerprint and on raw leaf bytes, and the two
 * ways must agree. They can share one expected value because the leaf bytes are the text "test",
 * whose SHA-256 is the constant below.
 */
#include "core/transport/PinnedOrTofuVerifier.hpp"

#include "core/identity/Encoding.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace quorvi::transport {
namespace {

const std::string kFingerprint =
    "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";  // SHA-256 of "test"

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

struct PinCase {
    std::optional<std::string> pin;
    bool accepted;
};

TEST(PinnedOrTofuVerifierTest, PinRules) {
    const std::vector<PinCase> cases = {
        {std::nullopt, true},                 // trust on first use
        {std::string(), true},                // empty pin is no pin
        {kFingerprint, true},
        {upper(kFingerprint), true},          // case is ignored
        {kFingerprint + " ", false},          // never trimmed
        {kFingerprint + "\n", false},
        {" " + kFingerprint, false},
        {kFingerprint.substr(0, 63), false},
        {std::string(64, '0'), false},
    };
    for (const auto& c : cases) {
        const PinnedOrTofuVerifier v(c.pin);
        EXPECT_EQ(v.check_fingerprint(kFingerprint).has_value(), c.accepted)
            << (c.pin ? "'" + *c.pin + "'" : "no pin");
        EXPECT_EQ(v.check_leaf(identity::as_bytes("test")).has_value(), c.accepted);
    }
}

TEST(PinnedOrTofuVerifierTest, MismatchNamesThePinAsGivenAndTheActualFingerprint) {
    // 60 characters plus 4 make 64, a fingerprint's length, so the content and not the length
    // causes the mismatch. The upper case and the trailing space must reach the message unchanged.
    const std::string pin = upper(kFingerprint.substr(0, 60)) + "abc ";
    const PinnedOrTofuVerifier v(pin);
    const auto r = v.check_leaf(identity::as_bytes("test"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), QuorviError::Kind::Tls);
    EXPECT_EQ(r.error().detail(),
              "TLS certificate fingerprint mismatch: expected " + pin + ", got " + kFingerprint);
}

TEST(PinnedOrTofuVerifierTest, AsciiCaseFoldingOnly) {
    EXPECT_TRUE(equal_ignoring_ascii_case("AbC", "aBc"));
    EXPECT_FALSE(equal_ignoring_ascii_case("abc", "abcd"));
    // '[' (0x5b) and '{' (0x7b) differ by 0x20, just like the two cases of a letter, so folding by
    // that bit without a range check would match them. The bytes 0x84 and 0xa4 below differ in the
    // same way.
    EXPECT_FALSE(equal_ignoring_ascii_case("a[", "A{"));  // '[' and '{' are not letters
    EXPECT_FALSE(equal_ignoring_ascii_case("\xc3\x84", "\xc3\xa4"));  // Ä vs ä: not ASCII
}

}  // namespace
}  // namespace quorvi::transport
