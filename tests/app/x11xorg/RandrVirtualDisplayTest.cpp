// The virtual display on Xorg with two dummy monitors: set up right of both at 1920 x 1200, the root
// grown to hold it, once however often asked, and gone again with the root back to the monitors; a
// display a previous run left is removed the same way. Oracles: xrandr and xdpyinfo.
#include "app/platform/linux/RandrVirtualDisplay.hpp"
#include "tests/app/x11platform/XRig.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace quorvi::app::platform {
namespace {

using xtest::sh;

std::string rootSize() {
    std::smatch m;
    const std::string text = sh("xdpyinfo");
    return std::regex_search(text, m, std::regex(R"(dimensions:\s+(\d+x\d+) pixels)")) ? m[1].str() : text;
}

int listed(const std::string& monitors) {
    int n = 0;
    for (std::size_t at = 0; (at = monitors.find("Quorvi Virtual Display", at)) != std::string::npos; ++at) ++n;
    return n;
}

class RandrVirtualDisplayTest : public ::testing::Test {
protected:
    void TearDown() override { sh("xrandr --delmonitor 'Quorvi Virtual Display'; xrandr --fb 3200x1080"); }
};

TEST_F(RandrVirtualDisplayTest, ItStandsRightOfBothMonitorsOnceAndGoesWithTheRootBack) {
    const auto display = RandrVirtualDisplay::open();
    ASSERT_TRUE(display);
    ASSERT_EQ(rootSize(), "3200x1080");
    EXPECT_FALSE(display->ready());
    const auto id = display->create();
    ASSERT_TRUE(id);
    EXPECT_TRUE(display->ready());
    EXPECT_EQ(display->create(), id);
    const std::string monitors = sh("xrandr --listmonitors");
    EXPECT_EQ(listed(monitors), 1) << monitors;
    EXPECT_NE(monitors.find("Quorvi Virtual Display 1920/508x1200/318+3200+0"), std::string::npos) << monitors;
    EXPECT_EQ(rootSize(), "5120x1200");
    EXPECT_EQ(display->bounds(), (Rect{3200, 0, 1920, 1200}));

    EXPECT_TRUE(display->destroy());
    EXPECT_EQ(listed(sh("xrandr --listmonitors")), 0);
    EXPECT_EQ(rootSize(), "3200x1080");
    EXPECT_FALSE(display->bounds());
    EXPECT_FALSE(display->destroy());
}

TEST_F(RandrVirtualDisplayTest, ADisplayAPreviousRunLeftIsFoundAndRemoved) {
    ASSERT_EQ(sh("xrandr --fb 5120x1200 && xrandr --setmonitor 'Quorvi Virtual Display' "
                 "1920/508x1200/318+3200+0 none && echo done"),
              "done\n");
    const auto display = RandrVirtualDisplay::open();
    ASSERT_TRUE(display);
    EXPECT_TRUE(display->ready());
    EXPECT_TRUE(display->destroy());
    EXPECT_EQ(listed(sh("xrandr --listmonitors")), 0);
    EXPECT_EQ(rootSize(), "3200x1080");
}

}  // namespace
}  // namespace quorvi::app::platform
