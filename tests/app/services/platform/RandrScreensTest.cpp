/*
 * Checks the text that describeActiveDisplays builds from RandrScreens, once with an Xvfb server
 * running and once with a display name where nothing answers.
 */
#include "app/platform/linux/RandrScreens.hpp"

#include "app/services/QuorviLogger.hpp"
#include "tests/app/services/support/XvfbServer.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace quorvi::app {
namespace {

TEST(RandrScreensTest, OneMainPieceUnderXvfb) {
    testing::XvfbServer xvfb;
    ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not report its display";
    const platform::RandrScreens screens(xvfb.display());
    const std::string text = QuorviLogger::describeActiveDisplays(screens);
    // The id may be any number, but the MAIN mark, origin and size are fixed. regex_match needs
    // the whole text to fit, so a second listed screen would fail here.
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(id=\d+\(MAIN\) 0,0 1280x800)"))) << text;
}

TEST(RandrScreensTest, NoneWithoutADisplayServer) {
    // A display number no server listens on.
    const platform::RandrScreens screens(":65000");
    EXPECT_EQ(QuorviLogger::describeActiveDisplays(screens), "none");
}

}  // namespace
}  // namespace quorvi::app
