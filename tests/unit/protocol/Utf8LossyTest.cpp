/*
 * Checks how text that is not valid UTF-8 is repaired: each ill-formed piece becomes one
 * replacement character and well-formed text passes unchanged. Every result is also run through
 * the validator, so the output must be valid UTF-8 for any input in the table.
 */
#include "core/protocol/Utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvi::protocol {
namespace {

std::string lossy(const std::string& bytes) {
    return utf8_lossy(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

TEST(Utf8Lossy, ReplacesEachIllFormedPieceWithOneReplacementCharacter) {
    const std::string r = "\xEF\xBF\xBD";
    // The literal "a\xFF" "b" is split because a hex escape takes in every hex digit after it, and
    // b is one.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"a\xFF" "b", "a" + r + "b"},
        {"\xE4\xB8", r},                 // a truncated three-byte sequence is one piece
        {"\xE4\xB8x", r + "x"},
        {"\xC0\xAF", r + r},             // overlong: each byte on its own
        {"\xED\xA0\x80", r + r + r},     // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {std::string("\0", 1), std::string("\0", 1)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lossy(c.in), c.out);
        const auto out = lossy(c.in);
        EXPECT_TRUE(is_valid_utf8(std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size())));
    }
}

}  // namespace
}  // namespace quorvi::protocol
