// The virtual display manager on Xorg with two dummy monitors (1920 x 1080 and 1280 x 720 right of
// it) and openbox: one display however often ensured, windows moved onto it by their records
// (cascade, sibling offsets, shrinking, a window already there), captured there, and put back when
// it goes, a child process's window in the second pass. Oracles: xrandr, xdpyinfo, xwininfo.
#include "app/capture/VirtualDisplayManager.hpp"
#include "app/platform/linux/ProcProcessTable.hpp"
#include "app/platform/linux/RandrScreens.hpp"
#include "app/platform/linux/RandrVirtualDisplay.hpp"
#include "app/platform/linux/X11ScreenCaptureSource.hpp"
#include "app/platform/linux/X11WindowControl.hpp"
#include "app/platform/linux/X11WindowServer.hpp"
#include "app/platform/linux/XConnection.hpp"
#include "app/support/ManualTimers.hpp"
#include "tests/app/x11platform/XRig.hpp"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <unistd.h>

#include <cstring>
#include <regex>

namespace quorvi::app {
namespace {

using namespace std::chrono_literals;
using platform::Rect;
using xtest::hex;
using xtest::sh;
using xtest::waitFor;
using xtest::xwininfo;
using xtest::XWin;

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

// The display's usable area as windows are placed in it: right of both monitors, 16 points clear
// of the sides and the bottom, 40 of the top.
constexpr Rect kUsable{3200 + 16, 40, 1920 - 32, 1200 - 56};

// A window of this test process itself, so that two windows share a process.
class OwnWindow {
public:
    OwnWindow(platform::XConnection& conn, const Rect& at) : c_(conn.get()) {
        id_ = xcb_generate_id(c_);
        const std::uint32_t values[] = {0x406080};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, id_, conn.root(), static_cast<std::int16_t>(at.x),
                          static_cast<std::int16_t>(at.y), static_cast<std::uint16_t>(at.width),
                          static_cast<std::uint16_t>(at.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, values);
        // Placed where asked: a position the user gave (WM_NORMAL_HINTS USPosition and USSize).
        std::uint32_t hints[18] = {1u | 2u, static_cast<std::uint32_t>(at.x), static_cast<std::uint32_t>(at.y),
                                   static_cast<std::uint32_t>(at.width), static_cast<std::uint32_t>(at.height)};
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                            hints);
        const char* name = "own";
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(std::strlen(name)), name);
        xcb_map_window(c_, id_);
        xcb_flush(c_);
    }
    ~OwnWindow() {
        xcb_destroy_window(c_, id_);
        xcb_flush(c_);
    }
    std::uint32_t id() const { return id_; }

private:
    xcb_connection_t* c_;
    std::uint32_t id_ = 0;
};

class VirtualDisplayManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        conn = platform::XConnection::open();
        ASSERT_TRUE(conn) << "no X server at DISPLAY";
        server = std::make_unique<platform::X11WindowServer>(*conn);
        control = std::make_unique<platform::X11WindowControl>(*conn);
        screens = std::make_unique<platform::RandrScreens>(*conn);
        display = platform::RandrVirtualDisplay::open();
        ASSERT_TRUE(display);
        manager = std::make_unique<VirtualDisplayManager>(VirtualDisplayManager::Services{
            display.get(), *screens, *server, *control, processes, timers, static_cast<std::int32_t>(getpid())});
        manager->setOnDisplayIDChanged([this](std::uint32_t id) { ids.push_back(id); });
    }
    void TearDown() override {
        manager.reset();
        sh("xrandr --delmonitor 'Quorvi Virtual Display'; xrandr --fb 3200x1080");
    }

    // The window as the window list has it, once the window manager took it on.
    std::optional<platform::WindowInfo> managed(std::uint32_t id) {
        std::optional<platform::WindowInfo> found;
        waitFor([&] {
            for (auto& w : server->snapshot())
                if (w.id == id && w.managed) found = w;
            return found.has_value();
        });
        return found;
    }
    // Where the window settles at `expected` (xwininfo), the manager's waits running meanwhile.
    bool settlesAt(std::uint32_t id, const Rect& expected) {
        return waitFor([&] {
            timers.advance(10ms);
            return xwininfo(id) == expected;
        });
    }

    std::unique_ptr<platform::XConnection> conn;
    std::unique_ptr<platform::X11WindowServer> server;
    std::unique_ptr<platform::X11WindowControl> control;
    std::unique_ptr<platform::RandrScreens> screens;
    std::unique_ptr<platform::RandrVirtualDisplay> display;
    platform::ProcProcessTable processes;
    ManualTimers timers;
    std::unique_ptr<VirtualDisplayManager> manager;
    std::vector<std::uint32_t> ids;
};

TEST_F(VirtualDisplayManagerTest, OneDisplayRightOfBothMonitorsWhoseIdIsToldAndThatGoesWithTheRootBack) {
    ASSERT_TRUE(manager->ensureVirtualDisplay());
    EXPECT_TRUE(manager->ensureVirtualDisplay());
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_NE(ids[0], 0u);
    EXPECT_EQ(manager->displayID(), ids[0]);
    std::optional<bool> ready;
    manager->ensureVirtualDisplayReady(3.0, [&](bool r) { ready = r; });
    EXPECT_TRUE(waitFor([&] {
        timers.advance(50ms);
        return ready.has_value();
    }));
    EXPECT_EQ(ready, true);
    const std::string monitors = sh("xrandr --listmonitors");
    EXPECT_EQ(listed(monitors), 1) << monitors;
    EXPECT_NE(monitors.find("Quorvi Virtual Display 1920/508x1200/318+3200+0"), std::string::npos) << monitors;
    EXPECT_EQ(manager->physicalDisplayBounds(), (std::vector<Rect>{{0, 0, 1920, 1080}, {1920, 0, 1280, 720}}));
    EXPECT_TRUE(manager->isWindowOnVirtualDisplay(Rect{3198, -2, 1924, 1204}));
    EXPECT_FALSE(manager->isWindowOnVirtualDisplay(Rect{3197, 0, 100, 100}));

    manager->destroyVirtualDisplay();
    EXPECT_EQ(listed(sh("xrandr --listmonitors")), 0);
    EXPECT_EQ(rootSize(), "3200x1080");
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{ids[0], 0}));
    EXPECT_FALSE(manager->hasVirtualDisplayObject());
    EXPECT_FALSE(manager->isWindowOnVirtualDisplay(Rect{3300, 100, 100, 100}));
    // A later ensure sets it up anew and tells its id again.
    ASSERT_TRUE(manager->ensureVirtualDisplay());
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{ids[0], 0, ids[0]}));
}

TEST_F(VirtualDisplayManagerTest, WindowsGoByTheirRecordsAndComeBackWhereTheyWere) {
    ASSERT_TRUE(manager->ensureVirtualDisplay());
    const auto self = static_cast<std::int32_t>(getpid());
    OwnWindow first(*conn, Rect{100, 100, 300, 200});
    OwnWindow sibling(*conn, Rect{600, 300, 400, 300});
    XWin there({"--title", "there", "--geometry", "300x200+3500+300"});
    XWin second({"--title", "second", "--geometry", "400x300+2200+100"});
    XWin large({"--title", "large", "--geometry", "2400x1300+0+0"});
    std::map<std::uint32_t, Rect> before;
    for (const std::uint32_t id : {first.id(), sibling.id(), there.id(), second.id(), large.id()}) {
        const auto w = managed(id);
        ASSERT_TRUE(w) << hex(id);
        before[id] = w->bounds;
    }
    ASSERT_TRUE(manager->isWindowOnVirtualDisplay(before[there.id()])) << sh("xwininfo -id " + hex(there.id()));
    ASSERT_FALSE(manager->isWindowOnVirtualDisplay(before[second.id()]));

    // The first goes to the cascade's start.
    EXPECT_TRUE(manager->moveWindowToVirtualDisplay(self, first.id(), before[first.id()]));
    const Rect firstThere{kUsable.x + 44, kUsable.y + 20, 300, 200};
    EXPECT_TRUE(settlesAt(first.id(), firstThere)) << sh("xwininfo -id " + hex(first.id()));
    // One there already stays; its way back is made up on the main display (the second record).
    EXPECT_TRUE(manager->moveWindowToVirtualDisplay(there.pid(), there.id(), before[there.id()]));
    EXPECT_EQ(xwininfo(there.id()), before[there.id()]);
    // A window of the same process keeps its distance to the first.
    EXPECT_TRUE(manager->moveWindowToVirtualDisplay(self, sibling.id(), before[sibling.id()]));
    EXPECT_TRUE(settlesAt(sibling.id(), Rect{firstThere.x + 500, firstThere.y + 200, 400, 300}))
        << sh("xwininfo -id " + hex(sibling.id()));
    // Another process's window cascades by 28 a record (three so far).
    EXPECT_TRUE(manager->moveWindowToVirtualDisplay(second.pid(), second.id(), before[second.id()]));
    EXPECT_TRUE(settlesAt(second.id(), Rect{kUsable.x + 44 + 84, kUsable.y + 20 + 84, 400, 300}))
        << sh("xwininfo -id " + hex(second.id()));
    // One larger than the usable area is shrunk to it and placed inside it.
    const Rect& big = before[large.id()];
    ASSERT_GT(big.width, kUsable.width) << "the window manager kept the large window smaller";
    EXPECT_TRUE(manager->moveWindowToVirtualDisplay(large.pid(), large.id(), big));
    const double bigHeight = std::min(big.height, kUsable.height);
    const double bigY = std::min(kUsable.y + kUsable.height - bigHeight, kUsable.y + 20 + 112);
    EXPECT_TRUE(settlesAt(large.id(), Rect{kUsable.x, bigY, kUsable.width, bigHeight}))
        << sh("xwininfo -id " + hex(large.id()));

    // The window there is captured in its own colours.
    platform::X11ScreenCaptureSource capture;
    platform::CaptureConfig ofFirst;
    ofFirst.window = first.id();
    const auto picture = capture.screenshot(ofFirst);
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width, 300);
    const std::uint8_t* middle = picture->data.data() + (100 * picture->width + 150) * 4;
    EXPECT_EQ((std::vector<int>{middle[0], middle[1], middle[2]}), (std::vector<int>{0x80, 0x60, 0x40}));

    manager->destroyVirtualDisplay();
    EXPECT_EQ(listed(sh("xrandr --listmonitors")), 0);
    EXPECT_EQ(rootSize(), "3200x1080");
    // Back where they were; the one from the second monitor and the one found there to the main
    // display's top left (120, 100; 32 more a record), within 20 points of its sides and 40 of its
    // top; the large one at its size again.
    EXPECT_TRUE(settlesAt(first.id(), before[first.id()])) << sh("xwininfo -id " + hex(first.id()));
    EXPECT_TRUE(settlesAt(sibling.id(), before[sibling.id()])) << sh("xwininfo -id " + hex(sibling.id()));
    EXPECT_TRUE(settlesAt(there.id(), Rect{120 + 32, 100 + 32, 300, 200})) << sh("xwininfo -id " + hex(there.id()));
    EXPECT_TRUE(settlesAt(second.id(), Rect{120, 100, 400, 300})) << sh("xwininfo -id " + hex(second.id()));
    const Rect largeBack{std::max(20.0, big.x), std::max(40.0, big.y), big.width, big.height};
    EXPECT_TRUE(settlesAt(large.id(), largeBack)) << sh("xwininfo -id " + hex(large.id()));
}

TEST_F(VirtualDisplayManagerTest, AChildProcesssWindowLeftThereComesBackUnlessItIsSmall) {
    ASSERT_TRUE(manager->ensureVirtualDisplay());
    XWin parent({"--title", "parent", "--geometry", "400x300+200+200"});
    ASSERT_TRUE(managed(parent.id()));
    std::uint32_t child = 0, small = 0;
    for (auto [geometry, id] : {std::pair{"500x400+400+300", &child}, std::pair{"90x70+900+300", &small}}) {
        parent.process().write_line(std::string("spawn ") + QUORVI_XWIN + " --title child --geometry " + geometry);
        const auto line = parent.process().expect("mapped ", 10s);
        ASSERT_TRUE(line);
        *id = static_cast<std::uint32_t>(std::stoul(line->substr(7), nullptr, 16));
        ASSERT_TRUE(managed(*id));
    }
    const Rect parentBefore = *xwininfo(parent.id());
    ASSERT_TRUE(manager->moveWindowToVirtualDisplay(parent.pid(), parent.id(), parentBefore));
    // The children open their windows there by themselves.
    const Rect childThere{3700, 500, 500, 400}, smallThere{4400, 300, 90, 70};
    ASSERT_TRUE(control->moveResize(child, childThere));
    ASSERT_TRUE(control->moveResize(small, smallThere));
    ASSERT_TRUE(settlesAt(child, childThere));
    ASSERT_TRUE(settlesAt(small, smallThere));

    // Put back with the display still there: the small one stays.
    manager->restoreWindows();
    EXPECT_TRUE(settlesAt(parent.id(), parentBefore));
    EXPECT_TRUE(settlesAt(child, Rect{120, 100, 500, 400})) << sh("xwininfo -id " + hex(child));
    EXPECT_EQ(xwininfo(small), smallThere);

    // And when it goes.
    ASSERT_TRUE(manager->moveWindowToVirtualDisplay(parent.pid(), parent.id(), parentBefore));
    ASSERT_TRUE(control->moveResize(child, childThere));
    ASSERT_TRUE(settlesAt(child, childThere));
    manager->destroyVirtualDisplay();
    EXPECT_TRUE(settlesAt(parent.id(), parentBefore));
    EXPECT_TRUE(settlesAt(child, Rect{120, 100, 500, 400})) << sh("xwininfo -id " + hex(child));
}

}  // namespace
}  // namespace quorvi::app
