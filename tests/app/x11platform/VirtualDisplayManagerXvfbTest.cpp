// On Xvfb, whose screen cannot grow, the virtual display manager has no display: ensuring fails,
// the wait says not ready, and no window is moved, whatever frame it is given.
#include "app/capture/VirtualDisplayManager.hpp"
#include "app/platform/linux/ProcProcessTable.hpp"
#include "app/platform/linux/RandrScreens.hpp"
#include "app/platform/linux/RandrVirtualDisplay.hpp"
#include "app/platform/linux/X11WindowControl.hpp"
#include "app/support/ManualTimers.hpp"
#include "tests/app/x11platform/ManagedWindow.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace quorvi::app {
namespace {

using namespace std::chrono_literals;
using platform::Rect;

TEST(VirtualDisplayManagerOnAFixedScreen, SetsUpNoDisplayAndMovesNoWindow) {
    const auto conn = platform::XConnection::open();
    ASSERT_TRUE(conn);
    platform::X11WindowServer server(*conn);
    platform::X11WindowControl control(*conn);
    const platform::RandrScreens screens(*conn);
    const auto display = platform::RandrVirtualDisplay::open();
    platform::ProcProcessTable processes;
    ManualTimers timers;
    VirtualDisplayManager manager({display.get(), screens, server, control, processes, timers,
                                   static_cast<std::int32_t>(getpid())});
    std::vector<std::uint32_t> ids;
    manager.setOnDisplayIDChanged([&](std::uint32_t id) { ids.push_back(id); });
    xtest::XWin win({"--title", "fixed", "--geometry", "300x200+100+100"});
    const auto before = xtest::managedWindow(server, win.id());
    ASSERT_TRUE(before);
    const std::string screen = xtest::sh("xrandr --listmonitors; xdpyinfo | grep dimensions");

    EXPECT_FALSE(manager.ensureVirtualDisplay());
    std::optional<bool> ready;
    manager.ensureVirtualDisplayReady(3.0, [&](bool r) { ready = r; });
    timers.advance(4s);
    EXPECT_EQ(ready, false);
    // Where it is, and where the display would have stood (right of the screen).
    for (const Rect& frame : {before->bounds, Rect{1920 + 100, 100, 300, 200}}) {
        EXPECT_FALSE(manager.isWindowOnVirtualDisplay(frame));
        EXPECT_FALSE(manager.moveWindowToVirtualDisplay(win.pid(), win.id(), frame));
    }
    manager.destroyVirtualDisplay();
    timers.advance(1s);
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(manager.displayID(), 0u);
    EXPECT_EQ(manager.physicalDisplayBounds(), (std::vector<Rect>{{0, 0, 1920, 1080}}));
    EXPECT_EQ(xtest::findWindow(server, win.id())->bounds, before->bounds);
    EXPECT_EQ(xtest::sh("xrandr --listmonitors; xdpyinfo | grep dimensions"), screen);
}

}  // namespace
}  // namespace quorvi::app
