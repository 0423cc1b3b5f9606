// A coordination service's text made fit for a status line: short, one line, nothing invisible.

#include "core/wan/ServiceText.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvi::wan {
namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the three-byte ellipsis
// counts as one. This equals the number of characters only in well-formed text.
std::size_t code_points(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

struct ExcerptCase {
    const char* name;
    std::string raw;
    std::size_t max_chars;
    std::string expected;
};

TEST(ServiceTextTest, ExcerptIsShortCleanAndOneLine) {
    // The mark counts towards the limit: "abcdef" at 5 keeps four letters plus the mark, and at 0
    // not even the mark fits. Literals such as "\x85" "b" are split because a hex escape would
    // otherwise take the b as a further digit.
    const ExcerptCase cases[] = {
        {"short text unchanged", "service down", 160, "service down"},
        {"empty", "", 160, ""},
        {"line breaks and tabs become one blank", "line one\r\n\tline two", 160, "line one line two"},
        {"escape sequences lose their escape", "\x1b[2J\x1b[31mred\x07", 160, "[2J [31mred"},
        {"blanks and controls at the ends go", " \n\x01 text \x7f ", 160, "text"},
        {"C1 controls go", "a\xc2\x85" "b\xc2\x9b" "c", 160, "a b c"},
        {"bidirectional overrides and separators go", "ab\u202ecd\u2066e\u2028f\ufeffg", 160, "ab cd e f g"},
        {"ill-formed bytes become replacement characters", "a\xff" "b\xe4\xb8", 160, "a\ufffdb\ufffd"},
        {"exactly the limit is kept whole", "abcde", 5, "abcde"},
        {"one over the limit is cut with a mark", "abcdef", 5, "abcd\u2026"},
        {"the cut drops a trailing blank", "abc def", 5, "abc\u2026"},
        {"a blank at the cut point", "abcd efgh", 5, "abcd\u2026"},
        {"characters, not bytes", "设备代码不存在或访问密码错误", 4, "设备代\u2026"},
        {"a limit of one", "ab", 1, "\u2026"},
        {"a limit of zero", "ab", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto excerpt = service_text_excerpt(c.raw, c.max_chars);
        EXPECT_EQ(excerpt, c.expected);
        EXPECT_LE(code_points(excerpt), c.max_chars);
    }
}

TEST(ServiceTextTest, MebibyteOfHostileTextGivesAtMostTheLimit) {
    std::string raw;
    while (raw.size() < 1024 * 1024) raw += "\x1b[31m\r\n\xc2\x9b\u202e错误\xff ";
    const auto excerpt = service_text_excerpt(raw);
    EXPECT_LE(code_points(excerpt), kServiceTextMaxChars);
    // The slack allows for a blank dropped at the cut, yet an excerpt cut far too short still
    // fails.
    EXPECT_GE(code_points(excerpt), kServiceTextMaxChars - 5);
    EXPECT_TRUE(excerpt.ends_with("\u2026"));
    // Without the cast, bytes from 0x80 up would be negative where char is signed and pass for
    // control characters.
    for (const char c : excerpt) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << excerpt;
    // Searched as a pair, since 0x9b alone can be a legitimate continuation byte of another
    // character.
    EXPECT_EQ(excerpt.find("\xc2\x9b"), std::string::npos);
    EXPECT_EQ(excerpt.find("\u202e"), std::string::npos);

    // Controls alone, however many, leave nothing.
    EXPECT_EQ(service_text_excerpt(std::string(1024 * 1024, '\n')), "");
}

}  // namespace
}  // namespace quorvi::wan
