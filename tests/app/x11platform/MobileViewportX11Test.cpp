// The mobile viewport coordinator on an X server with openbox: a window fitted in place and given
// back, as xwininfo sees it, and a crash leftover whose window now belongs to another process.
#include "app/capture/MobileViewportCoordinator.hpp"
#include "app/platform/fake/FakeInputInjection.hpp"
#include "app/platform/linux/RandrScreens.hpp"
#include "app/platform/linux/X11WindowControl.hpp"
#include "app/services/QuorviLogger.hpp"
#include "app/support/ManualTimers.hpp"
#include "app/testing/fakes/FakeNeighbours.hpp"
#include "tests/app/x11platform/ManagedWindow.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>


namespace quorvi::app {
namespace {

using namespace std::chrono_literals;
using platform::Rect;
using xtest::hex;
using xtest::sh;
using xtest::waitFor;
using xtest::xwininfo;
using xtest::XWin;

class MobileViewportX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        conn = platform::XConnection::open();
        ASSERT_TRUE(conn) << "no X server at DISPLAY";
        server = std::make_unique<platform::X11WindowServer>(*conn);
        control = std::make_unique<platform::X11WindowControl>(*conn);
        screens = std::make_unique<platform::RandrScreens>(*conn);
    }
    void start() {
        coordinator = std::make_unique<MobileViewportCoordinator>(MobileViewportCoordinator::Services{
            *server, *control, *screens, keys, display, timers, WallClock::system(), logger, dir / "quorvi"});
    }
    // Lets the coordinator's waits run while the window manager works.
    bool settle(const std::function<bool()>& done) {
        return waitFor([&] {
            timers.advance(10ms);
            return done();
        });
    }

    std::unique_ptr<platform::XConnection> conn;
    std::unique_ptr<platform::X11WindowServer> server;
    std::unique_ptr<platform::X11WindowControl> control;
    std::unique_ptr<platform::RandrScreens> screens;
    test::TempDir dir;
    platform::FakeInputInjection keys;
    CallLog calls;
    FakeVirtualDisplayManager display{calls};
    ManualTimers timers;
    QuorviLogger logger{dir / "log" / "quorvi.log"};
    std::unique_ptr<MobileViewportCoordinator> coordinator;
};

TEST_F(MobileViewportX11Test, AWindowIsFittedInPlaceAndGivenBack) {
    XWin win({"--title", "shell", "--class", "term,org.gnome.Terminal", "--geometry", "800x600+300+150"});
    ASSERT_NE(win.id(), 0u);
    ASSERT_TRUE(xtest::managedWindow(*server, win.id()));
    std::optional<Rect> original;
    ASSERT_TRUE(waitFor([&] { return (original = xwininfo(win.id())) && original->width == 800; }));
    start();
    const MobileViewportSpec spec{.enabled = true, .canvasWidthPt = 540, .canvasHeightPt = 960,
                                  .devicePixelRatio = 2, .deviceKind = "phone", .targetWindowID = win.id(),
                                  .disconnectGraceSecs = 15};
    coordinator->setActiveSpec(spec);
    bool done = false;
    coordinator->fitTargetWindow(spec, std::nullopt, 0, [&] { done = true; });
    ASSERT_TRUE(settle([&] { return done; }));
    // The centre x and the top edge kept (openbox's work area is the whole screen less 6 points).
    const double x = std::round(original->x + original->width / 2 - 215);
    const double y = std::min(original->y, 1080.0 - 6 - 764);
    EXPECT_TRUE(waitFor([&] { return xwininfo(win.id()) == Rect{x, y, 430, 764}; }))
        << sh("xwininfo -id " + hex(win.id()));
    EXPECT_TRUE(std::filesystem::exists(dir / "quorvi" / "placed-mobile-windows.json"));
    EXPECT_EQ(keys.events.size(), 8u);  // Ctrl+= twice: a terminal on a phone

    coordinator->restoreAll(false);
    EXPECT_TRUE(waitFor([&] { return xwininfo(win.id()) == original; })) << sh("xwininfo -id " + hex(win.id()));
    EXPECT_FALSE(std::filesystem::exists(dir / "quorvi" / "placed-mobile-windows.json"));
}

TEST_F(MobileViewportX11Test, ALeftoverWhoseWindowIsAnotherProcesssNowIsLeftAlone) {
    XWin win({"--title", "other", "--class", "term,org.gnome.Terminal", "--geometry", "500x400+200+200"});
    ASSERT_NE(win.id(), 0u);
    ASSERT_TRUE(xtest::managedWindow(*server, win.id()));
    std::optional<Rect> before;
    ASSERT_TRUE(waitFor([&] { return (before = xwininfo(win.id())) && before->width == 500; }));
    const PlacedMobileWindowRecord stale{.windowID = win.id(), .pid = win.pid() + 1, .bundleID = "org.gnome.Terminal",
                                         .originalX = 10, .originalY = 10, .originalWidth = 900,
                                         .originalHeight = 700, .appliedZoomSteps = 2, .placedWidth = 500,
                                         .placedHeight = 400, .hasPlacedGeometry = true, .userOverridden = false,
                                         .updatedAtEpochSec = 1};
    ASSERT_TRUE(PlacedMobileWindowLedger(dir / "quorvi" / "placed-mobile-windows.json").save({stale}));
    start();
    timers.advance(2s);
    EXPECT_TRUE(keys.events.empty());
    EXPECT_EQ(xwininfo(win.id()), before);
    EXPECT_FALSE(std::filesystem::exists(dir / "quorvi" / "placed-mobile-windows.json"));
}

}  // namespace
}  // namespace quorvi::app
