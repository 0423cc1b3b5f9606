/*
 * Checks how a process's windows are found, judged, closed and activated, and how desktops are
 * presented as Spaces. The first fixture runs the lookup and the inspector over a fake server,
 * whose window list the tests set freely, and a fake control, which logs the requests it gets. Its
 * tables put values on both sides of each limit. The second fixture asks similar questions about
 * real windows under a window manager, in one test whose steps build on each other: find, move the
 * other window to another desktop, then close.
 */
#include "app/platform/fake/FakeWindowControl.hpp"
#include "app/platform/fake/FakeWindowServer.hpp"
#include "app/platform/linux/X11WindowControl.hpp"
#include "app/platform/linux/X11WindowServer.hpp"
#include "app/sharing/AXWindowLookup.hpp"
#include "app/sharing/CGSWindowSpaceInspector.hpp"
#include "tests/app/x11platform/XRig.hpp"

#include <gtest/gtest.h>

namespace quorvi::app::sharing {
namespace {

using platform::Rect;
using platform::WindowInfo;
using platform::WindowType;

constexpr std::int32_t kPid = 4242;

// Gives a window that the on-screen rules accept as it stands: managed, viewable, of normal type
// and with no alpha. A test then changes just the field it is about. The allowed actions keep
// their defaults, under which closing is refused.
WindowInfo window(std::uint32_t id, Rect bounds, std::int32_t pid = kPid) {
    WindowInfo w;
    w.id = id;
    w.pid = pid;
    w.bounds = bounds;
    w.managed = true;
    w.viewable = true;
    w.type = WindowType::normal;
    return w;
}

// The fakes come before the lookup and the inspector because members are initialised in the order
// of declaration, and the last two are built from the first two.
class WindowLookupOnFakes : public ::testing::Test {
protected:
    platform::FakeWindowServer server_;
    platform::FakeWindowControl control_;
    AXWindowLookup lookup_{server_, control_};
    CGSWindowSpaceInspector spaces_{server_};
};

TEST_F(WindowLookupOnFakes, FindByNumberThenByFrameWithinThreePoints) {
    // 0x10 and 0x30 have the same frame and differ in their process, so a match by frame must also
    // respect the owner.
    server_.setWindows({window(0x10, {100, 100, 400, 300}), window(0x20, {500, 100, 400, 300}),
                        window(0x30, {100, 100, 400, 300}, 7)});
    // The tolerance is strict and applies to each measure by itself. Against 0x10 at x 100, a
    // frame at 102.9 is 2.9 off and matches, while 103 is 3 off and does not. The last case names
    // the unlisted 0x99, but its frame is only one point off 0x20 in y, so 0x20 is found.
    struct Case {
        std::uint32_t number;
        std::optional<Rect> frame;
        std::optional<std::uint32_t> found;
    } cases[] = {
        {0, std::nullopt, std::nullopt},                       // nothing to go by
        {0x20, std::nullopt, 0x20},                            // by number
        {0x30, std::nullopt, std::nullopt},                    // another process's window
        {0, Rect{102.9, 97.1, 402.9, 297.1}, 0x10},            // every measure within 3 points
        {0, Rect{103, 100, 400, 300}, std::nullopt},           // exactly 3 points off on x
        {0, Rect{100, 100, 400, 303}, std::nullopt},           // exactly 3 points off on height
        {0x99, Rect{500, 101, 400, 300}, 0x20},                // unknown number: the frame decides
    };
    for (const auto& c : cases) {
        auto found = lookup_.find(kPid, c.number, c.frame);
        // The result is reduced to an optional id, so that finding nothing and finding the wrong
        // window are caught by the same comparison.
        EXPECT_EQ(found ? std::optional<std::uint32_t>(found->id) : std::nullopt, c.found) << std::hex << c.number;
    }
}

TEST_F(WindowLookupOnFakes, StandardOrDialogBySizeAndControls) {
    auto bare = [](Rect r, WindowType t = WindowType::normal) {
        WindowInfo w = window(1, r);
        w.type = t;
        return w;
    };
    // 50 x 50 is far below the size that qualifies by itself, so a true result for these windows
    // has to come from the allowed action.
    WindowInfo closable = bare({0, 0, 50, 50});
    closable.allowed.close = true;
    WindowInfo maxBoth = bare({0, 0, 50, 50}), maxOne = bare({0, 0, 50, 50});
    maxBoth.allowed.maximizeHorz = maxBoth.allowed.maximizeVert = true;
    maxOne.allowed.maximizeHorz = true;
    WindowInfo minimisable = bare({0, 0, 50, 50});
    minimisable.allowed.minimize = true;
    // A window qualifies through an allowed close or minimise, through maximise in both
    // directions, through the dialog type, or through its size. The size limit is inclusive in
    // both measures: 460 x 360 passes, 459 x 400 fails on width and 460 x 359 on height. Size does
    // not help a utility window, which fails even at 800 x 600.
    struct Case {
        const char* what;
        WindowInfo w;
        bool standard;
    } cases[] = {
        {"a close button, any size", closable, true},
        {"maximise both ways", maxBoth, true},
        {"maximise one way only", maxOne, false},
        {"minimise", minimisable, true},
        {"dialog", bare({0, 0, 50, 50}, WindowType::dialog), true},
        {"459 x 400", bare({0, 0, 459, 400}), false},
        {"460 x 360", bare({0, 0, 460, 360}), true},
        {"460 x 359", bare({0, 0, 460, 359}), false},
        {"untyped 460 x 360", bare({0, 0, 460, 360}, WindowType::none), true},
        {"utility 800 x 600 (a floating panel)", bare({0, 0, 800, 600}, WindowType::utility), false},
    };
    for (const auto& c : cases) EXPECT_EQ(AXWindowLookup::isStandardOrDialogWindow(c.w), c.standard) << c.what;
}

TEST_F(WindowLookupOnFakes, OtherNormalOnScreenWindowRules) {
    // Each row makes one change to a window that would otherwise count. Layer 25 is still in, 26
    // and -1 are out. 140 x 120 is the smallest size that counts, and one point less in either
    // measure rules the window out. A missing alpha counts as visible, 0.02 passes and 0.01 does
    // not.
    struct Case {
        const char* what;
        std::function<void(WindowInfo&)> change;
        bool counts;
    } cases[] = {
        {"layer 25", [](WindowInfo& w) { w.layer = 25; }, true},
        {"layer 26", [](WindowInfo& w) { w.layer = 26; }, false},
        {"layer -1", [](WindowInfo& w) { w.layer = -1; }, false},
        {"140 x 120", [](WindowInfo& w) { w.bounds = {0, 0, 140, 120}; }, true},
        {"139 x 120", [](WindowInfo& w) { w.bounds = {0, 0, 139, 120}; }, false},
        {"140 x 119", [](WindowInfo& w) { w.bounds = {0, 0, 140, 119}; }, false},
        {"no alpha", [](WindowInfo& w) { w.alpha.reset(); }, true},
        {"alpha 0.01", [](WindowInfo& w) { w.alpha = 0.01; }, false},
        {"alpha 0.02", [](WindowInfo& w) { w.alpha = 0.02; }, true},
        {"the excluded number", [](WindowInfo& w) { w.id = 0x50; }, false},
        {"another process", [](WindowInfo& w) { w.pid = 7; }, false},
        {"no owner", [](WindowInfo& w) { w.pid.reset(); }, false},
        {"off screen", [](WindowInfo& w) { w.viewable = false; }, false},
        {"a desktop element", [](WindowInfo& w) { w.type = WindowType::desktop; }, false},
    };
    for (const auto& c : cases) {
        // Built afresh in each pass, so the change of one row does not carry over into the next.
        WindowInfo w = window(0x40, {0, 0, 300, 300});
        c.change(w);
        // The excluded window 0x50 would qualify by size and owner, so each false result also
        // shows that it was left out. In the row that renames the other window to 0x50, both are
        // excluded.
        server_.setWindows({window(0x50, {0, 0, 800, 600}), w});
        EXPECT_EQ(lookup_.hasOtherNormalOnScreenWindow(kPid, 0x50), c.counts) << c.what;
    }
    EXPECT_FALSE(lookup_.hasOtherNormalOnScreenWindow(0, 0x50));
}

TEST_F(WindowLookupOnFakes, OnScreenNeedsMoreThanOnePercentAlpha) {
    // The limit itself is out: 0.01 is off screen and 0.011 is on. Alpha and visibility must both
    // hold, so an opaque window that is not viewable is off screen too.
    struct Case {
        std::optional<double> alpha;
        bool viewable;
        bool onScreen;
    } cases[] = {{std::nullopt, true, true}, {0.01, true, false}, {0.011, true, true}, {0.0, true, false},
                 {1.0, false, false}};
    for (const auto& c : cases) {
        WindowInfo w = window(0x60, {0, 0, 300, 300});
        w.alpha = c.alpha;
        w.viewable = c.viewable;
        server_.setWindows({w});
        EXPECT_EQ(lookup_.isWindowOnScreen(0x60), c.onScreen) << c.alpha.value_or(-1) << " " << c.viewable;
    }
    EXPECT_FALSE(lookup_.isWindowOnScreen(0));
    EXPECT_FALSE(lookup_.isWindowOnScreen(0x61));
    // The list still holds the last case, a window that is not viewable. Its bounds are given all
    // the same, since they depend on the window being listed and not on its being shown.
    EXPECT_EQ(lookup_.cgBounds(0x60), (Rect{0, 0, 300, 300}));
    EXPECT_FALSE(lookup_.cgBounds(0x61));
    EXPECT_FALSE(lookup_.cgBounds(0));
}

TEST_F(WindowLookupOnFakes, CloseOnlyWhenAllowedAndActivationStaysWithTheProcess) {
    WindowInfo closable = window(0x70, {0, 0, 300, 300}), fixed = window(0x71, {0, 0, 300, 300});
    closable.allowed.close = true;
    // The list runs from front to back, which makes 0x70 the frontmost window of kPid and 0x72 the
    // one window of process 7.
    server_.setWindows({closable, fixed, window(0x72, {0, 0, 300, 300}, 7)});
    EXPECT_TRUE(lookup_.pressCloseButton(closable));
    EXPECT_FALSE(lookup_.pressCloseButton(fixed));
    lookup_.activateProcess(kPid, 0x71);
    lookup_.activateProcess(kPid, 0x72);  // another process's window: the process's frontmost instead
    lookup_.activateProcess(7, 0);
    // The whole log is compared, so it also shows that the refused close sent no request. 0x71 is
    // activated as asked, 0x72 is replaced by 0x70 because it belongs to process 7, and number 0
    // for process 7 picks its frontmost window, 0x72.
    EXPECT_EQ(control_.calls(),
              (std::vector<std::string>{"close 0x70", "activate 0x71", "activate 0x70", "activate 0x72"}));
    // The focus now lies with process 7, so kPid has no focused window and only the lookup with a
    // fallback gives it one.
    control_.setFocused(0x72);
    EXPECT_FALSE(lookup_.focusedWindowID(kPid));
    EXPECT_EQ(lookup_.focusedOrMainWindowID(kPid), 0x70u) << "the frontmost on-screen window stands in";
    EXPECT_EQ(lookup_.focusedWindowID(7), 0x72u);
}

TEST_F(WindowLookupOnFakes, SpacesAreDesktops) {
    EXPECT_FALSE(spaces_.currentSpaceSnapshot()) << "no desktops, no Spaces";
    // Four desktops with index 1 current. A Space id is the desktop index plus one, so the current
    // Space is 2 and the others, from indexes 0, 2 and 3, are 1, 3 and 4.
    server_.setDesktops(platform::DesktopState{4, 1});
    WindowInfo second = window(0x80, {0, 0, 10, 10}), sticky = window(0x81, {0, 0, 10, 10}),
               nowhere = window(0x82, {0, 0, 10, 10});
    // Three kinds of window: one on a single desktop, one on all of them, which belongs to all
    // four Spaces, and one with no desktop set, which belongs to none.
    second.desktop = 1;
    sticky.desktop = platform::kAllDesktops;
    server_.setWindows({second, sticky, nowhere});
    auto snap = spaces_.currentSpaceSnapshot();
    ASSERT_TRUE(snap);
    // Must not be 0, because spaceIDs answers connection 0 with an empty set.
    EXPECT_NE(snap->connectionID, 0u);
    EXPECT_EQ(snap->currentSpaceIDs, (std::set<std::uint64_t>{2}));
    EXPECT_EQ(snap->otherSpaceIDs, (std::set<std::uint64_t>{1, 3, 4}));
    EXPECT_TRUE(snap->fullScreenSpaceIDs.empty());
    EXPECT_EQ(spaces_.spaceIDs(0x80, snap->connectionID), (std::set<std::uint64_t>{2}));
    EXPECT_EQ(spaces_.spaceIDs(0x81, snap->connectionID), (std::set<std::uint64_t>{1, 2, 3, 4}));
    EXPECT_TRUE(spaces_.spaceIDs(0x82, snap->connectionID).empty());
    // Taken just before the two calls, because the earlier queries may have added to the count.
    const int before = server_.snapshotCount();
    EXPECT_TRUE(spaces_.spaceIDs(0, snap->connectionID).empty());
    EXPECT_TRUE(spaces_.spaceIDs(0x80, 0).empty());
    EXPECT_EQ(server_.snapshotCount(), before) << "window 0 or connection 0 asks the server nothing";
}

// The same lookups over the real window list and window manager.
class WindowLookupOnX : public ::testing::Test {
protected:
    void SetUp() override {
        conn_ = platform::XConnection::open();
        ASSERT_TRUE(conn_) << "no X server at DISPLAY";
        server_ = std::make_unique<platform::X11WindowServer>(*conn_);
        control_ = std::make_unique<platform::X11WindowControl>(*conn_);
        lookup_ = std::make_unique<AXWindowLookup>(*server_, *control_);
        spaces_ = std::make_unique<CGSWindowSpaceInspector>(*server_);
    }
    // Members are destroyed in reverse order, so the lookup and the inspector go before the server
    // and control they were built from, and the connection goes last.
    std::unique_ptr<platform::XConnection> conn_;
    std::unique_ptr<platform::X11WindowServer> server_;
    std::unique_ptr<platform::X11WindowControl> control_;
    std::unique_ptr<AXWindowLookup> lookup_;
    std::unique_ptr<CGSWindowSpaceInspector> spaces_;
};

TEST_F(WindowLookupOnX, FindMeasureCloseAndSpacesOfRealWindows) {
    xtest::XWin win({"--title", "lookup", "--geometry", "500x400+120+130"});
    xtest::XWin other({"--title", "elsewhere"});
    ASSERT_TRUE(win.id() && other.id());
    const auto pid = static_cast<std::int32_t>(win.pid());
    // Number 0 leaves only the frame to go by. It is one point off in each measure, 121 for 120,
    // 129 for 130, 501 for 500 and 399 for 400, which is within the tolerance. The frame read back
    // below is the real one, not the one asked for.
    auto found = lookup_->find(pid, 0, Rect{121, 129, 501, 399});
    ASSERT_TRUE(found) << "no window of the process within 3 points";
    EXPECT_EQ(found->id, win.id());
    EXPECT_EQ(AXWindowLookup::windowID(*found), win.id());
    EXPECT_EQ(AXWindowLookup::frame(*found), (Rect{120, 130, 500, 400}));
    EXPECT_TRUE(AXWindowLookup::isStandardOrDialogWindow(*found)) << "openbox lets it close";
    EXPECT_TRUE(lookup_->isWindowOnScreen(win.id()));
    // With its own window excluded the process has no other. With 0 excluded the same window
    // counts, which shows that the first answer came from the exclusion and not from some rule the
    // window fails.
    EXPECT_FALSE(lookup_->hasOtherNormalOnScreenWindow(pid, win.id()));
    EXPECT_TRUE(lookup_->hasOtherNormalOnScreenWindow(pid, 0));

    // wmctrl counts desktops from 0, so -t 1 means the second desktop, which the inspector reports
    // as Space 2.
    xtest::sh("wmctrl -i -r " + xtest::hex(other.id()) + " -t 1");
    ASSERT_TRUE(xtest::waitFor([&] { return !lookup_->isWindowOnScreen(other.id()); }))
        << "the window did not leave the current desktop";
    auto snap = spaces_->currentSpaceSnapshot();
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->currentSpaceIDs, (std::set<std::uint64_t>{1}));
    // Checked by membership, because the number of desktops is up to the window manager's
    // settings.
    EXPECT_TRUE(snap->otherSpaceIDs.contains(2));
    EXPECT_EQ(spaces_->spaceIDs(other.id(), snap->connectionID), (std::set<std::uint64_t>{2}));
    EXPECT_EQ(spaces_->spaceIDs(win.id(), snap->connectionID), (std::set<std::uint64_t>{1}));

    EXPECT_TRUE(lookup_->pressCloseButton(*found));
    EXPECT_EQ(win.process().wait_exit(std::chrono::seconds(10)), 0) << "the window was not closed";
    // The end of the process and the removal of its window from the list need not be seen at the
    // same moment, so the list is polled.
    EXPECT_TRUE(xtest::waitFor([&] { return lookup_->windows(pid).empty(); }));
}

}  // namespace
}  // namespace quorvi::app::sharing
