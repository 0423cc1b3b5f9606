/*
 * Checks that a presented password matches the access code only when both have the same bytes and
 * the same length, and that an empty code matches nothing, not even an empty password.
 */
#include "core/handshake/AccessPassword.hpp"

#include <gtest/gtest.h>

namespace quorvi::handshake {
namespace {

TEST(AccessPasswordTest, MatchesByteForByteOnly) {
    struct Case {
        std::string_view presented;
        std::string_view code;
        bool matches;
    };
    // The literal with the NUL is split so that "17" isn't read as part of the octal escape, and
    // the explicit length of 7 keeps the bytes after the NUL.
    const Case cases[] = {
        {"042917", "042917", true},
        {"K7PX3MQ9", "K7PX3MQ9", true},
        {"042917 ", "042917", false},   // trailing space
        {" 042917", "042917", false},
        {"42917", "042917", false},     // a prefix
        {"0429170", "042917", false},   // an extension
        {"k7px3mq9", "K7PX3MQ9", false},  // no case folding
        {"", "042917", false},
        {"", "", false},                // an empty access code admits no one
        {"042917", "", false},
        {std::string_view("0429\0" "17", 7), "042917", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(access_password_matches(c.presented, c.code), c.matches)
            << "'" << c.presented << "' vs '" << c.code << "'";
    }
}

}  // namespace
}  // namespace quorvi::handshake
