/*
 * Draws batches of ids from makeUuidV4 and checks their text form against a regular expression and
 * their uniqueness through a set.
 */
#include "app/support/Uuid.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace quorvi::app {
namespace {

TEST(UuidTest, IsCanonicalUpperCaseVersionFour) {
    const std::regex canonical("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    for (int i = 0; i < 200; ++i) {
        const std::string id = makeUuidV4();
        ASSERT_TRUE(std::regex_match(id, canonical)) << id;
    }
}

TEST(UuidTest, SuccessiveIdsDiffer) {
    // A set drops repeats, so one duplicate among 1000 leaves 999.
    std::set<std::string> ids;
    for (int i = 0; i < 1000; ++i) {
        ids.insert(makeUuidV4());
    }
    EXPECT_EQ(ids.size(), 1000u);
}

}  // namespace
}  // namespace quorvi::app
