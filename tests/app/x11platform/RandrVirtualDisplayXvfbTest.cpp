// On Xvfb the screen cannot grow: the virtual display is not set up and nothing is left behind.
#include "app/platform/linux/RandrVirtualDisplay.hpp"
#include "tests/app/x11platform/XRig.hpp"

#include <gtest/gtest.h>

namespace quorvi::app::platform {
namespace {

TEST(RandrVirtualDisplayOnAFixedScreen, IsNotSetUpAndLeavesTheScreenAsItWas) {
    const std::string before = xtest::sh("xrandr --listmonitors; xdpyinfo | grep dimensions");
    const auto display = RandrVirtualDisplay::open();
    ASSERT_TRUE(display);
    EXPECT_EQ(display->create(), std::nullopt);
    EXPECT_FALSE(display->ready());
    EXPECT_FALSE(display->destroy());
    EXPECT_EQ(xtest::sh("xrandr --listmonitors; xdpyinfo | grep dimensions"), before);
}

}  // namespace
}  // namespace quorvi::app::platform
