#include "app/platform/linux/X11Permissions.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>

namespace quorvi::app::platform {
namespace {

TEST(X11Permissions, BothGrantedOnThisDisplay) {
    // Under xenv's Xvfb with every extension.
    EXPECT_EQ(X11Permissions().check(), (PermissionState{true, true}));
    EXPECT_EQ(X11Permissions(":65000").check(), (PermissionState{false, false})) << "no server there";
    EXPECT_EQ(X11Permissions().shortfall(), DisplayShortfall{});
    EXPECT_EQ(X11Permissions(":65000").shortfall(), DisplayShortfall{.noDisplay = true});
}

// Servers that lack one extension: xenv --no-ext starts them (the X11 platform tests' program runs
// these cases once more under them, with QUORVI_EXPECT_PERMISSIONS naming the result).
TEST(X11Permissions, AsTheServerOffersThem) {
    const char* expected = std::getenv("QUORVI_EXPECT_PERMISSIONS");
    if (!expected) GTEST_SKIP() << "run by the ctest entries for servers without XTEST or Composite";
    const PermissionState state = X11Permissions().check();
    char text[32];
    std::snprintf(text, sizeof text, "screen=%d input=%d", state.screenCapture, state.input);
    EXPECT_STREQ(text, expected);
    // The one extension the server was started without is what the display lacks.
    const char* without = std::getenv("QUORVI_EXPECT_NO_EXT");
    ASSERT_NE(without, nullptr);
    EXPECT_EQ(X11Permissions().shortfall(), DisplayShortfall{.missingExtensions = {without}});
}

TEST(X11Permissions, DecisionTable) {
    XExtensions all;
    all.composite = all.damage = all.shm = all.xtest = all.xfixes = all.randr = all.res = true;
    struct Case {
        const char* what;
        std::function<void(XExtensions&)> change;
        std::string vendor;
        bool grab;
        PermissionState expected;
        DisplayShortfall shortfall;
    } cases[] = {
        {"everything", [](XExtensions&) {}, "The X.Org Foundation", true, {true, true}, {}},
        {"no MIT-SHM: capture falls back", [](XExtensions& e) { e.shm = false; }, "The X.Org Foundation", true, {true, true}, {}},
        {"no XTEST", [](XExtensions& e) { e.xtest = false; }, "The X.Org Foundation", true, {true, false},
         {.missingExtensions = {"XTEST"}}},
        {"no Composite", [](XExtensions& e) { e.composite = false; }, "The X.Org Foundation", true, {false, true},
         {.missingExtensions = {"Composite"}}},
        {"no DAMAGE", [](XExtensions& e) { e.damage = false; }, "The X.Org Foundation", true, {false, true},
         {.missingExtensions = {"DAMAGE"}}},
        {"none of the three", [](XExtensions& e) { e.composite = e.damage = e.xtest = false; }, "The X.Org Foundation",
         false, {false, false}, {.missingExtensions = {"Composite", "DAMAGE", "XTEST"}}},
        {"root grab refused", [](XExtensions&) {}, "The X.Org Foundation", false, {false, true},
         {.captureRefused = true}},
        {"XWayland by vendor", [](XExtensions&) {}, "The XWayland Project", true, {false, false}, {.wayland = true}},
        {"XWayland by extension", [](XExtensions& e) { e.xwayland = true; }, "The X.Org Foundation", true, {false, false},
         {.wayland = true}},
    };
    for (const auto& c : cases) {
        XExtensions e = all;
        c.change(e);
        EXPECT_EQ(decidePermissions(e, c.vendor, c.grab), c.expected) << c.what;
        EXPECT_EQ(shortfallOf(e, c.vendor, c.grab), c.shortfall) << c.what;
    }
}

}  // namespace
}  // namespace quorvi::app::platform
