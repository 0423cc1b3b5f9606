/*
 * Checks which texts are read as a 32-byte public key and, separately, how unpadded base32 is
 * decoded. Each table pairs an input with its expected outcome, and a loop names the row when it
 * fails. An accepted key is also compared with the bytes of the hex form and written back, which
 * must give lower-case hex whichever form was read.
 */
#include "core/identity/PublicKeyText.hpp"

#include "core/identity/Encoding.hpp"

#include <gtest/gtest.h>

namespace quorvi::identity {
namespace {

// RFC 8032, section 7.1, test 1: the public key, in hex and in RFC 4648 base32.
constexpr std::string_view kHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
// 52 symbols of 5 bits carry 260 bits, 4 more than the key's 256. Those 4 low bits of the last
// symbol must be zero: A (0) leaves them clear, while B (1) in the table below sets one and is
// refused.
constexpr std::string_view kBase32 = "25NJQAMCWEFLPVKL73J4SZAHHIHOC4XT3KTCGJNPAINGR5YHKENA";

TEST(PublicKeyTextTest, AcceptedForms) {
    const auto key = *from_hex(kHex);
    std::string lower_b32(kBase32);
    // Without the cast to unsigned char, a negative char would make std::tolower undefined.
    for (auto& c : lower_b32) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string upper_hex(kHex);
    for (auto& c : upper_hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    struct Case {
        const char* what;
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {"lowercase hex", std::string(kHex), true},
        {"upper-case base32", std::string(kBase32), true},
        {"lower-case base32", lower_b32, true},
        {"upper-case hex", upper_hex, false},
        {"one upper-case hex digit", std::string(kHex.substr(0, 63)) + "A", false},
        {"hex with white space", " " + std::string(kHex.substr(1)), false},
        {"62 hex digits", std::string(kHex.substr(0, 62)), false},
        {"66 hex digits", std::string(kHex) + "00", false},
        {"base32 with padding", std::string(kBase32) + "====", false},
        {"base32 of 51 symbols", std::string(kBase32.substr(0, 51)), false},
        {"base32 with leftover bits set", std::string(kBase32.substr(0, 51)) + "B", false},
        {"base32 with a digit outside 2-7", std::string(kBase32.substr(0, 51)) + "1", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_public_key_text(c.text);
        EXPECT_EQ(parsed.has_value(), c.accepted) << c.what;
        if (parsed) {
            EXPECT_TRUE(std::equal(parsed->begin(), parsed->end(), key.begin(), key.end())) << c.what;
            EXPECT_EQ(public_key_text(*parsed), kHex) << c.what;
        }
    }
}

TEST(PublicKeyTextTest, BytesThatAreNoCurvePointAreRefused) {
    // y = 2 has no x on the curve; in both text forms.
    EXPECT_FALSE(parse_public_key_text("0200000000000000000000000000000000000000000000000000000000000000"));
    EXPECT_FALSE(parse_public_key_text("AIAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
    // The neutral element is a point (of small order): it reads, strict verification refuses it.
    EXPECT_TRUE(parse_public_key_text("AEAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
}

// A text that leaves 5 or more bits over is refused: M leaves 5, MZX 7, MZXW6Y 6. MY is 01100
// 11000, the byte 0x66 and two zero bits; MZ ends in 11001 and leaves 01.
TEST(Base32Test, DecodesRfc4648VectorsAndRefusesMalformedText) {
    struct Case {
        std::string_view text;
        // No value means the text must be refused; an empty view means it decodes to zero bytes.
        std::optional<std::string_view> bytes;
    };
    // RFC 4648, section 10, without padding.
    const Case cases[] = {
        {"", ""},
        {"MY", "f"},
        {"MZXQ", "fo"},
        {"MZXW6", "foo"},
        {"MZXW6YQ", "foob"},
        {"MZXW6YTB", "fooba"},
        {"mzxw6ytboi", "foobar"},
        {"M", std::nullopt},
        {"MZX", std::nullopt},
        {"MZXW6Y", std::nullopt},
        {"MZ", std::nullopt},         // leftover bits not zero
        {"MY======", std::nullopt},   // padding
        {"MZXW6 YQ", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto decoded = base32_decode_unpadded(c.text);
        // Stops on a mismatch, so that c.bytes holds a value wherever it is dereferenced below.
        ASSERT_EQ(decoded.has_value(), c.bytes.has_value()) << c.text;
        if (decoded) {
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.bytes) << c.text;
        }
    }
}

}  // namespace
}  // namespace quorvi::identity
