// The displays on Xorg with two dummy monitors, and a monitor without outputs beside them as the
// virtual display sets one up: its name, its id (its name's atom), and the physical displays
// without it. The oracles are xrandr and xlsatoms.
#include "app/platform/linux/RandrScreens.hpp"
#include "tests/app/x11platform/XRig.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace quorvi::app::platform {
namespace {

using xtest::sh;

class RandrMonitorScreensTest : public ::testing::Test {
protected:
    void TearDown() override {
        sh("xrandr --delmonitor 'Quorvi Virtual Display'; xrandr --fb 3200x1080");
    }
};

TEST_F(RandrMonitorScreensTest, AMonitorWithoutOutputsIsNamedAndKnownByItsNamesAtom) {
    const RandrScreens screens;
    const auto before = screens.activeScreens();
    ASSERT_EQ(before.size(), 2u) << sh("xrandr --listmonitors");
    EXPECT_EQ(before[0].name, "DUMMY0");
    EXPECT_EQ(before[1].name, "DUMMY1");
    EXPECT_EQ(physicalDisplayBounds(before, 0).size(), 2u);

    ASSERT_EQ(sh("xrandr --fb 5120x1200 && xrandr --setmonitor 'Quorvi Virtual Display' "
                 "1920/508x1200/318+3200+0 none && echo done"),
              "done\n");
    const auto after = screens.activeScreens();
    ASSERT_EQ(after.size(), 3u) << sh("xrandr --listmonitors");
    const auto virtualDisplay = std::ranges::find(after, std::string(kVirtualDisplayName), &ScreenInfo::name);
    ASSERT_NE(virtualDisplay, after.end());
    EXPECT_EQ((Rect{virtualDisplay->x, virtualDisplay->y, virtualDisplay->width, virtualDisplay->height}),
              (Rect{3200, 0, 1920, 1200}));
    std::smatch atom;
    const std::string listed = sh("xlsatoms -name 'Quorvi Virtual Display'");
    ASSERT_TRUE(std::regex_search(listed, atom, std::regex(R"((\d+)\s+Quorvi Virtual Display)"))) << listed;
    EXPECT_EQ(virtualDisplay->id, std::stoul(atom[1]));
    EXPECT_FALSE(virtualDisplay->main);

    // Without it by id, and by name when the id is not known (after a crash).
    for (const std::uint32_t id : {virtualDisplay->id, 0u}) {
        const auto physical = physicalDisplayBounds(after, id);
        EXPECT_EQ(physical, (std::vector<Rect>{{0, 0, 1920, 1080}, {1920, 0, 1280, 720}})) << id;
    }
}

}  // namespace
}  // namespace quorvi::app::platform
