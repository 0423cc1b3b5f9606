/*
 * Checks RandrScreens against a live X server. One test starts a panel and compares the reported
 * work area with what xprop reads from the root window. The other compares an instance built over
 * a given XConnection with a default-constructed one, screen by screen. The first needs a single
 * display without a panel and a running window manager.
 */
#include "app/platform/linux/RandrScreens.hpp"
#include "app/platform/linux/XConnection.hpp"
#include "tests/app/x11platform/XRig.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace quorvi::app::platform {
namespace {

// The work area of the current desktop as xprop prints it: x, y, width, height.
std::vector<double> workAreaFromXprop() {
    const std::string text = xtest::sh("xprop -root _NET_WORKAREA");
    std::smatch m;
    // The pattern is anchored at the equals sign, so it takes the first four numbers when the
    // property lists more. Without a match the result is empty, which callers must check before
    // indexing.
    if (!std::regex_search(text, m, std::regex(R"(= (\d+), (\d+), (\d+), (\d+))"))) return {};
    return {std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])};
}

TEST(ScreensWorkArea, PanelStrutShrinksTheWorkAreaAsTheWindowManagerSays) {
    const RandrScreens screens;
    auto before = screens.activeScreens();
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].workHeight, before[0].height) << "no panel yet: the whole display";
    // tint2 reserves its strut at the bottom; openbox then publishes the smaller work area.
    nettest::LineProcess panel({"tint2"});
    // Panel and window manager work in their own processes, so the smaller area appears some time
    // after the start.
    ASSERT_TRUE(xtest::waitFor([&] {
        auto area = workAreaFromXprop();
        return area.size() == 4 && area[3] < before[0].height;
    })) << "openbox published no smaller work area for tint2 within 10 s";
    const auto area = workAreaFromXprop();
    const auto after = screens.activeScreens();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].workX, area[0]);
    EXPECT_EQ(after[0].workY, area[1]);
    EXPECT_EQ(after[0].workWidth, area[2]);
    EXPECT_EQ(after[0].workHeight, area[3]);
    EXPECT_EQ(after[0].height, before[0].height);
}

TEST(ScreensOverAConnection, AnswerAsAConnectionOfTheirOwnDoes) {
    const auto conn = XConnection::open();
    ASSERT_TRUE(conn);
    const auto shared = RandrScreens(*conn).activeScreens();
    const auto own = RandrScreens().activeScreens();
    ASSERT_FALSE(own.empty());
    // The loop indexes both lists by the size of one, so a mismatch has to end the test here.
    ASSERT_EQ(shared.size(), own.size());
    for (std::size_t i = 0; i < own.size(); ++i) {
        EXPECT_EQ(shared[i].id, own[i].id);
        EXPECT_EQ(shared[i].main, own[i].main);
        EXPECT_EQ(shared[i].x, own[i].x);
        EXPECT_EQ(shared[i].y, own[i].y);
        EXPECT_EQ(shared[i].width, own[i].width);
        EXPECT_EQ(shared[i].height, own[i].height);
        EXPECT_EQ(shared[i].workWidth, own[i].workWidth);
        EXPECT_EQ(shared[i].workHeight, own[i].workHeight);
    }
}

}  // namespace
}  // namespace quorvi::app::platform
