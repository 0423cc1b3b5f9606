// A proxy's window bookkeeping over fake windows and a real video router: what the application's
// messages and the video make of the windows, and what goes back to the application.
#include "app/proxy/DockProxyWindows.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace quorvi::app {
namespace {

using K = ParentToProxyControl::Kind;
using Out = ProxyToParentControl::Kind;

// A window as the bookkeeping sees it, sized the way the real one is: once its spec is known.
struct FakeWindow final : ProxyWindowApi {
    // The popover initialiser reads the creation member, not the moved-from parameter, so creation
    // has to stay declared ahead of popover: members are initialised in declaration order.
    explicit FakeWindow(Creation made) : creation(std::move(made)), popover(creation.isFloatingPopover) {
        frameRect = PointRect{creation.origin.x, creation.origin.y, 960, 680};
    }
    Creation creation;
    Callbacks callbacks;
    bool popover;
    bool overlay = false;
    // Starts as known, and the bookkeeping switches it off for a window that has to wait. The flag
    // decides whether a synced frame size also sizes and shows the fake.
    bool knownSpec = true;
    bool autoSized = false;
    bool key = false;
    bool visible = false;
    bool minimized = false;
    bool markedText = false;
    std::uint32_t id = 0;
    std::optional<PixelSize16> lastSize;
    PointRect frameRect;
    PointSize logical{960, 680};
    std::vector<PixelSize16> sizedTo;  // the syncs that sized and showed it
    std::vector<std::string> titles;
    std::vector<PopoverPlacement> placements;
    int closes = 0;
    std::map<std::uint32_t, int>* closeLog = nullptr;  // outlives the window
    int keyCalls = 0;
    bool hud = false, muted = false;
    // Outside the accepted range 0 to 4, so a test that reads a value in that range knows the
    // setter really ran. The "unset" host system below works the same way: an empty string there
    // means an empty one was passed on.
    std::uint32_t quality = 99;
    std::string hostOS = "unset", cursor;

    void setCallbacks(Callbacks c) override { callbacks = std::move(c); }
    // Stores the size and the remote points even while the spec is unknown. That lets a spec
    // arriving later size the window from lastReceivedPixelSize, without waiting for another
    // packet.
    void syncRemoteFrameSize(std::uint32_t windowID, std::uint16_t w, std::uint16_t h) override {
        id = windowID;
        lastSize = PixelSize16{w, h};
        logical = proxy_geometry::logicalSizeFor(w, h);
        if (!knownSpec) return;
        autoSized = true;
        visible = true;
        sizedTo.push_back({w, h});
    }
    // Calls no callback, so a close report seen after a programmatic close would come from the
    // bookkeeping. The count also goes into the fixture's log, because the bookkeeping may destroy
    // the window right after this call.
    void closeProgrammatically() override {
        ++closes;
        if (closeLog) ++(*closeLog)[made];
    }
    std::uint32_t made = 0;
    void updateWindowTitle(const std::string& t) override { titles.push_back(t); }
    // A popover can't be key, so turning into one drops key status at once. Code that wants to
    // hand the status on has to ask isKeyWindow before it calls this.
    void configureFloatingPopover(bool f, bool o) override {
        popover = f;
        overlay = o;
        if (f) key = false;
    }
    void updatePopoverPlacement(const PopoverPlacement& p) override { placements.push_back(p); }
    void setDebugHUDVisible(bool v) override { hud = v; }
    void setAudioMuted(bool m) override { muted = m; }
    void setQualityMode(std::uint32_t q) override { quality = q; }
    void setRemoteHostOS(const std::string& os) override { hostOS = os; }
    void setHostScreenPower(const HostScreenPowerSnapshot&) override {}
    void applyRemoteCursor(const std::string& k) override { cursor = k; }
    void refreshLocalizedStrings() override { ++refreshes; }
    int refreshes = 0;
    bool hasKnownTopologySpec() const override { return knownSpec; }
    void setHasKnownTopologySpec(bool k) override { knownSpec = k; }
    bool hasAutoSized() const override { return autoSized; }
    std::optional<PixelSize16> lastReceivedPixelSize() const override { return lastSize; }
    std::uint32_t currentWindowID() const override { return id; }
    bool isFloatingPopover() const override { return popover; }
    PointSize remoteLogicalSize() const override { return logical; }
    bool hasMarkedText() const override { return markedText; }
    // Records the offer before answering, so a refused offer still shows which windows were asked.
    bool deliverDragOutItems(const std::vector<DragOutItemDescriptor>& items) override {
        offeredDragOut.push_back(items);
        return takesDragOut;
    }
    bool takesDragOut = false;
    std::vector<std::vector<DragOutItemDescriptor>> offeredDragOut;
    bool hasWindow() const override { return true; }
    PointRect frame() const override { return frameRect; }
    bool isKeyWindow() const override { return key; }
    bool canBecomeKey() const override { return !popover; }
    bool isVisible() const override { return visible; }
    bool isMinimized() const override { return minimized; }
    void deminiaturize() override { minimized = false; }
    // Leaves minimized untouched, so a minimized window needs its own deminiaturize call. A
    // popover is counted and shown but stays without key status. Other fakes keep their key flag,
    // since nothing here links the windows.
    void makeKeyAndOrderFront() override {
        ++keyCalls;
        visible = true;
        key = !popover;
    }
};

// Stands in for the process-wide side of activation. acceptsHandOver is the answer to
// activateFrom; with false a test can make the bookkeeping fall back to plain activation. The
// attempt is recorded either way.
struct FakeApplication final : ProxyApplicationApi {
    bool hidden = false;
    std::vector<std::int32_t> activatedFrom;
    int plainActivations = 0;
    std::vector<std::int32_t> yieldedTo;
    // 100 is the parent process the fixture names in its services, and 200 is a second live
    // process for messages that carry a target of their own.
    std::set<std::int32_t> running{100, 200};
    bool acceptsHandOver = true;
    bool isHidden() const override { return hidden; }
    void unhide() override { hidden = false; }
    bool activateFrom(std::int32_t pid) override {
        activatedFrom.push_back(pid);
        return acceptsHandOver;
    }
    void activate() override { ++plainActivations; }
    bool isRunning(std::int32_t pid) const override { return running.contains(pid); }
    void yieldActivationTo(std::int32_t pid) override { yieldedTo.push_back(pid); }
};

// Drives the bookkeeping from both of its inputs: video() goes through the real router as packets
// do, and describe() and control() hand over the application's messages. Results are read from the
// fakes in made, the messages in sent and the closes in closed.
class DockProxyWindowsTest : public ::testing::Test {
protected:
    std::shared_ptr<video::FastVideoRouter> router =
        video::FastVideoRouter::create(SteadyClock::system(), WallClock::system());
    FakeApplication app;
    std::vector<ProxyToParentControl> sent;
    // The pointers don't own the windows and dangle once the bookkeeping has let a window go.
    // After a close, tests look at closed or windows.window() instead, and clear this map before
    // checking whether a new window gets made.
    std::map<std::uint32_t, FakeWindow*> made;  // by the id their renderer was made for
    std::map<std::uint32_t, int> closed;  // programmatic closes by window id
    // The factory files a new window under this id, so it must be set before a call that may
    // create one. A stale value would put the window under the wrong key.
    std::uint32_t making = 0;
    // Declared after the members its callbacks use. They are therefore ready when it is built and
    // still alive when it is destroyed, as members go in reverse order.
    DockProxyWindows windows{
        DockProxyWindows::Services{
            .router = router,
            .makeWindow = [this](ProxyWindowApi::Creation c) -> std::unique_ptr<ProxyWindowApi> {
                auto w = std::make_unique<FakeWindow>(std::move(c));
                w->made = making;
                w->closeLog = &closed;
                made[making] = w.get();
                return w;
            },
            .bridge = nullptr,
            .application = &app,
            .toParent = [this](const ProxyToParentControl& m) { sent.push_back(m); },
            .parentPID = 100,
        },
        "Proxy Title"};

    // Closes the remaining windows while the log and the message list still exist. Tests that have
    // already terminated reach this a second time, so terminate has to bear repetition.
    ~DockProxyWindowsTest() override { windows.terminate(); }

    // A packet as the reading thread hands it on: routed, and the window synced when asked.
    void video(std::uint32_t id, std::uint16_t w = 640, std::uint16_t h = 400) {
        // Set ahead of the routing because the sync below may make the window. When the router
        // answers false, nothing is synced: the id is suppressed or its size is already known.
        making = id;
        if (router->routeAndEnqueue(EncodedVideoPacket{.codec = 1, .windowID = id, .width = w, .height = h, .data = {}}))
            windows.syncWindow(id, w, h);
    }
    // The window reports a close by the user (a copy of its callback: the report lets it go).
    void userCloses(std::uint32_t id) {
        const auto report = win(id).callbacks.onWindowClosedByUser;
        report(id);
    }
    FakeWindow& win(std::uint32_t id) { return *made.at(id); }
    // Kind 0 stands for a normal window here and kind 2 for a popover. The suggested origin 300,
    // 250 differs from the default 220, 200, so a test can tell from a window's origin whether its
    // spec was used.
    static ParentToProxyWindowSpec spec(std::uint32_t id, std::string title = "", std::int32_t kind = 0,
                                        std::uint32_t parent = 0) {
        return ParentToProxyWindowSpec{.windowID = id, .title = std::move(title), .kind = kind, .parentWindowID = parent,
                                       .relX = 40, .relY = 30, .width = 120, .height = 80,
                                       .suggestedOriginX = 300, .suggestedOriginY = 250};
    }
    void describe(const ParentToProxyWindowSpec& s) {
        making = s.windowID;
        windows.handleParentControl(ParentToProxyControl{.kind = K::windowTopologyItem, .windowSpec = s});
    }
    void control(ParentToProxyControl m) {
        // A message without a window id leaves the last one in place instead of resetting it.
        making = m.windowID.value_or(making);
        windows.handleParentControl(m);
    }
    std::vector<ProxyToParentControl> sentOf(Out kind) const {
        std::vector<ProxyToParentControl> out;
        for (const auto& m : sent)
            if (m.kind == kind) out.push_back(m);
        return out;
    }
    // Asks by really enqueuing a packet, so it isn't a pure query. Since no sync follows, a true
    // answer doesn't use up the request: a later video() of the same id is still told to sync and
    // can make the window.
    bool routes(std::uint32_t id) {
        return router->routeAndEnqueue(EncodedVideoPacket{.codec = 1, .windowID = id, .width = 640, .height = 400, .data = {}});
    }
    // The fake doesn't report being shown by itself, so the callback is fired by hand. From then
    // on a window without a spec has to wait for one.
    void showFirstNormal(std::uint32_t id) {
        video(id);
        win(id).callbacks.onFirstNormalWindowShown(id);
    }
};

// With no normal window shown yet, a missing spec doesn't hold the window back: it is sized from
// the very first packet.
TEST_F(DockProxyWindowsTest, VideoBeforeAnySpecOpensAtTheDefaultOriginUnderTheProxysTitleAndSizesItself) {
    video(7);
    ASSERT_EQ(windows.windowCount(), 1U);
    FakeWindow& w = win(7);
    EXPECT_EQ(w.creation.title, "Proxy Title");
    EXPECT_EQ(w.creation.origin.x, 220);
    EXPECT_EQ(w.creation.origin.y, 200);
    EXPECT_FALSE(w.creation.isFloatingPopover);
    EXPECT_NE(w.creation.renderer, nullptr);
    EXPECT_EQ(w.sizedTo, (std::vector<PixelSize16>{{640, 400}}));
    // The router counts the window as synced: the next packet of the same size asks for nothing.
    EXPECT_FALSE(routes(7));
}

TEST_F(DockProxyWindowsTest, AfterANormalWindowWasShownASpeclessWindowWaitsForItsSpec) {
    showFirstNormal(1);
    EXPECT_TRUE(windows.hasEverHostedNormalWindow());
    video(2, 800, 500);
    // The window exists already but stays hidden. The fake has stored 800 x 500, and the spec
    // makes the bookkeeping sync that stored size again. It has to mark the spec as known first,
    // or the fake would return early and record nothing.
    FakeWindow& w = win(2);
    EXPECT_FALSE(w.knownSpec);
    EXPECT_TRUE(w.sizedTo.empty());
    describe(spec(2, "Later"));
    EXPECT_EQ(w.sizedTo, (std::vector<PixelSize16>{{800, 500}}));
    EXPECT_EQ(w.titles, (std::vector<std::string>{"Later"}));
}

TEST_F(DockProxyWindowsTest, AnEmptySpecTitleKeepsTheProxysTitleAndLeavesAWindowsTitleAlone) {
    // No window exists yet, so this spec is just stored. Its origin is used when the video opens
    // the window, while its empty title gives way to the proxy's.
    describe(spec(3, ""));
    video(3);
    EXPECT_EQ(win(3).creation.title, "Proxy Title");
    EXPECT_EQ(win(3).creation.origin.x, 300);
    EXPECT_EQ(win(3).creation.origin.y, 250);
    describe(spec(3, "Named"));
    describe(spec(3, ""));
    EXPECT_EQ(win(3).titles, (std::vector<std::string>{"Named"}));
}

// The y axis grows upwards: the parent's top edge is at 200 + 250 = 450, and going down 30 for the
// offset and 80 for the popover's height gives 340. The opening origin uses the offsets as sent.
// The placement that follows scales them by 400 / 800 = 0.5, giving 20 and 15.
TEST_F(DockProxyWindowsTest, APopoverOpensAtItsParentsTopLeftPlusTheOffsetAndFollowsItsParent) {
    video(1, 1600, 1000);  // parent: 800 x 500 remote points
    win(1).frameRect = PointRect{100, 200, 400, 250};  // shown at half the remote size
    describe(spec(5, "Menu", 2, 1));
    video(5, 240, 160);
    FakeWindow& popover = win(5);
    EXPECT_TRUE(popover.creation.isFloatingPopover);
    EXPECT_EQ(popover.creation.origin.x, 100 + 40);
    EXPECT_EQ(popover.creation.origin.y, 200 + 250 - 30 - 80);
    ASSERT_EQ(popover.placements.size(), 1U);
    // The offsets scaled from the remote window's points to the local parent's.
    EXPECT_DOUBLE_EQ(popover.placements[0].relX, 40 * 0.5);
    EXPECT_DOUBLE_EQ(popover.placements[0].relY, 30 * 0.5);
    EXPECT_EQ(popover.placements[0].fallbackSize, (PointSize{120, 80}));
    EXPECT_EQ(popover.placements[0].parent, &win(1));

    win(1).frameRect = PointRect{500, 100, 400, 250};
    // Changing the fake's frame tells nobody, so the move is reported by hand. The popover then
    // gets a fresh placement with the parent's new frame.
    win(1).callbacks.onWindowMovedByUser();
    ASSERT_EQ(popover.placements.size(), 2U);
    EXPECT_EQ(popover.placements[1].parentFrame, win(1).frameRect);
}

TEST_F(DockProxyWindowsTest, APopoverWhoseParentIsMissingOpensAtTheSuggestedOriginUnplaced) {
    describe(spec(5, "Menu", 2, 99));
    video(5);
    EXPECT_EQ(win(5).creation.origin.x, 300);
    EXPECT_EQ(win(5).creation.origin.y, 250);
    EXPECT_TRUE(win(5).placements.empty());
}

TEST_F(DockProxyWindowsTest, AKeyPopoverReSpecifiedHandsKeyStatusOn) {
    struct Case {
        const char* name;
        std::uint32_t parent;  // 0: none
        std::uint32_t expectedKey;
    };
    // In the first case the popover names window 1 as its parent, so 1 becomes key. In the second
    // it names none and window 1 is hidden, so the status passes to window 2.
    for (const Case& c : {Case{"to its parent", 1, 1}, Case{"to the first visible normal window", 0, 2}}) {
        SCOPED_TRACE(c.name);
        // Ends the fixture's own bookkeeping, as the fresh one works over the same router. Windows
        // are synced directly below, without packets.
        windows.terminate();
        DockProxyWindows fresh(DockProxyWindows::Services{.router = router,
                                                          .makeWindow = [this](ProxyWindowApi::Creation cr) {
                                                              auto w = std::make_unique<FakeWindow>(std::move(cr));
                                                              made[making] = w.get();
                                                              return std::unique_ptr<ProxyWindowApi>(std::move(w));
                                                          },
                                                          .application = &app,
                                                          .toParent = {},
                                                          .parentPID = 0},
                               "T");
        // Drops the pointers to windows of the previous case, which went away with its
        // bookkeeping.
        made.clear();
        making = 2;
        fresh.syncWindow(2, 640, 400);
        making = 1;
        fresh.syncWindow(1, 640, 400);
        made.at(1)->visible = c.parent != 0;  // without a parent the hand-over skips a hidden window
        making = 5;
        fresh.syncWindow(5, 100, 100);
        // The fakes don't take key status from one another, so leftovers from showing them are
        // cleared. Otherwise the checks below could pass without any hand-over.
        for (std::uint32_t id : {1U, 2U}) made.at(id)->key = false;
        made.at(5)->key = true;  // it was key as a normal window
        fresh.handleParentControl(ParentToProxyControl{.kind = K::windowTopologyItem, .windowSpec = spec(5, "", 2, c.parent)});
        EXPECT_FALSE(made.at(5)->key);
        EXPECT_TRUE(made.at(c.expectedKey)->key);
        // The ids are 1 and 2, so 3 minus the expected one is the other: 3 - 1 = 2 and 3 - 2 = 1.
        EXPECT_FALSE(made.at(3 - c.expectedKey)->key);
        fresh.terminate();
    }
}

TEST_F(DockProxyWindowsTest, AUserCloseIsReportedOnceItsPopoversCloseQuietlyAndTheirVideoIsDropped) {
    video(1);
    describe(spec(5, "Menu", 2, 1));
    // Window 6 gets a spec but no video, so it is known without having a window. Window 9 hangs on
    // popover 5, not on window 1, and shows that the close reaches just one level down.
    describe(spec(6, "Tip", 2, 1));
    describe(spec(9, "Grandchild", 2, 5));
    video(5);
    video(9);
    userCloses(1);

    EXPECT_EQ(sentOf(Out::windowClosedByUser).size(), 1U);
    EXPECT_EQ(sentOf(Out::windowClosedByUser)[0].windowID, 1U);
    EXPECT_EQ(closed, (std::map<std::uint32_t, int>{{5, 1}}));  // not the grandchild, not the window itself
    EXPECT_EQ(windows.window(1), nullptr);
    EXPECT_EQ(windows.window(5), nullptr);
    EXPECT_NE(windows.window(9), nullptr);
    // Window 6 is suppressed as well although it was never opened. Otherwise its first packet
    // would open a popover for a parent that is gone.
    EXPECT_EQ(windows.locallyClosedWindows(), (std::set<std::uint32_t>{1, 5, 6}));
    for (std::uint32_t id : {1U, 5U, 6U}) EXPECT_FALSE(routes(id)) << id;

    // Emptied so that any window made by the next two packets would show up as a new entry.
    made.clear();
    video(1);
    video(5);
    EXPECT_TRUE(made.empty());
    // A later spec only updates what is stored.
    describe(spec(1, "Renamed"));
    EXPECT_EQ(windows.window(1), nullptr);
    EXPECT_EQ(sentOf(Out::windowClosedByUser).size(), 1U);
}

TEST_F(DockProxyWindowsTest, FocusWindowsBringsClosedWindowsBackAndThePreferredOneForward) {
    showFirstNormal(1);
    video(2);
    describe(spec(2, "Two"));
    userCloses(2);
    // Showing window 1 has already brought it forward once, so the test counts from here. In the
    // same way the activation list already holds the parent's 100, which is why its last entry is
    // compared.
    const int keyCallsBefore = win(1).keyCalls;
    control(ParentToProxyControl{.kind = K::focusWindows, .windowID = 1, .targetPID = 200});
    EXPECT_TRUE(windows.locallyClosedWindows().empty());
    EXPECT_EQ(win(1).keyCalls, keyCallsBefore + 1);
    EXPECT_EQ(app.activatedFrom.back(), 200);
    EXPECT_TRUE(routes(2));
    video(2);
    ASSERT_NE(windows.window(2), nullptr);
    EXPECT_EQ(windows.window(2)->currentWindowID(), 2U);
    // A normal window was shown earlier, so without a spec the new window would have been left
    // unsized.
    EXPECT_FALSE(win(2).sizedTo.empty());  // its spec is still known
}

TEST_F(DockProxyWindowsTest, FocusWindowsWithoutAPreferredWindowBringsEveryNormalWindowForward) {
    video(1);
    video(2);
    describe(spec(5, "Menu", 2, 1));
    video(5);
    win(2).minimized = true;
    app.hidden = true;
    app.acceptsHandOver = false;
    // No window has id 77, so there is no preferred one and both normal windows come forward. The
    // popover is left alone. The hand-over is refused here, which leads to the one plain
    // activation.
    control(ParentToProxyControl{.kind = K::focusWindows, .windowID = 77});
    EXPECT_FALSE(app.hidden);
    EXPECT_EQ(app.plainActivations, 1);
    EXPECT_EQ(win(1).keyCalls, 1);
    EXPECT_EQ(win(2).keyCalls, 1);
    EXPECT_FALSE(win(2).minimized);
    EXPECT_EQ(win(5).keyCalls, 0);
}

TEST_F(DockProxyWindowsTest, CloseWindowOfAUserClosedIdKeepsItSuppressedUntilFocusThenItComesBackWithoutASpec) {
    describe(spec(4, "Doc"));
    video(4);
    userCloses(4);
    control(ParentToProxyControl{.kind = K::closeWindow, .windowID = 4});
    // The id leaves the closed set and its spec is forgotten, yet its video is still refused. The
    // suppression therefore outlives both, and an empty closed set doesn't mean that packets get
    // through.
    EXPECT_TRUE(windows.locallyClosedWindows().empty());
    EXPECT_EQ(windows.knownWindowCount(), 0U);
    EXPECT_FALSE(routes(4));
    control(ParentToProxyControl{.kind = K::syncInitialState, .stringValue = "clear_suppressed"});
    EXPECT_TRUE(routes(4));
    made.clear();
    video(4);
    ASSERT_TRUE(made.contains(4));
    // The stored "Doc" spec went with the close message, so the window opens with the proxy's
    // title and default origin instead of 300, 250.
    EXPECT_EQ(win(4).creation.title, "Proxy Title");
    EXPECT_EQ(win(4).creation.origin.x, 220);
}

TEST_F(DockProxyWindowsTest, CloseWindowClosesProgrammaticallyWithoutAReport) {
    video(4);
    control(ParentToProxyControl{.kind = K::closeWindow, .windowID = 4});
    // Read from the fixture's log because the fake itself is already gone.
    EXPECT_EQ(closed[4], 1);
    EXPECT_EQ(windows.window(4), nullptr);
    EXPECT_TRUE(sentOf(Out::windowClosedByUser).empty());
    // Not suppressed: new video makes a fresh window.
    EXPECT_TRUE(routes(4));
}

TEST_F(DockProxyWindowsTest, QualityModesAboveFourAreIgnored) {
    struct Case {
        std::uint32_t sent;
        std::uint32_t kept;
    };
    video(1);
    // The cases build on one another: 5 is ignored and leaves the 3 set before it, and 0 is a real
    // mode, not a missing value. 4000000000 doesn't fit a signed 32-bit number, so a signed
    // comparison would take it for negative and let it through.
    for (const Case& c : {Case{3, 3}, Case{5, 3}, Case{0, 0}, Case{4, 4}, Case{4000000000U, 4}}) {
        control(ParentToProxyControl{.kind = K::setQualityMode, .uint32Value = c.sent});
        EXPECT_EQ(windows.qualityMode(), c.kept) << c.sent;
        EXPECT_EQ(win(1).quality, c.kept) << c.sent;
    }
}

TEST_F(DockProxyWindowsTest, ALanguageChangeRedrawsEveryWindowsTexts) {
    video(1);
    video(2);
    windows.refreshLocalizedStrings();
    EXPECT_EQ(win(1).refreshes, 1);
    EXPECT_EQ(win(2).refreshes, 1);
}

TEST_F(DockProxyWindowsTest, SharedSettingsReachEveryWindowAndEveryNewOne) {
    video(1);
    // One message sets the HUD, the mute and the quality together. Window 2 is made later and gets
    // the same values from what the bookkeeping has stored.
    control(ParentToProxyControl{.kind = K::syncInitialState, .boolValue = true, .uint32Value = 2, .secondBoolValue = true});
    // The blank and the line break are deliberate: the name is passed on as received, without
    // trimming.
    control(ParentToProxyControl{.kind = K::setRemoteHostOS, .stringValue = " Windows\n"});
    control(ParentToProxyControl{.kind = K::cursorUpdate, .cursorKind = "ibeam"});
    EXPECT_TRUE(win(1).hud);
    EXPECT_TRUE(win(1).muted);
    EXPECT_EQ(win(1).quality, 2U);
    EXPECT_EQ(win(1).hostOS, " Windows\n");
    EXPECT_EQ(win(1).cursor, "ibeam");
    video(2);
    EXPECT_TRUE(win(2).hud);
    EXPECT_TRUE(win(2).muted);
    EXPECT_EQ(win(2).quality, 2U);
    EXPECT_EQ(win(2).hostOS, " Windows\n");
    EXPECT_EQ(win(2).cursor, "");  // cursors are not kept for later windows
    // Messages missing their field change nothing.
    control(ParentToProxyControl{.kind = K::setAudioMuted});
    control(ParentToProxyControl{.kind = K::setDebugHUD});
    // Both were true before the two empty messages, so a missing flag isn't read as false.
    EXPECT_TRUE(windows.isAudioMuted());
    EXPECT_TRUE(windows.showDebugHUD());
}

TEST_F(DockProxyWindowsTest, TheViewsRequestsGoToTheApplicationWithoutChangingTheSettings) {
    video(1);
    // A reference into the window's own callbacks, valid because nothing in this test closes the
    // window. userCloses has to copy instead.
    const auto& c = win(1).callbacks;
    c.onToggleAudioMute();
    c.onSelectQualityMode(3);
    c.onRequestHostScreenOff(true);
    c.onBeforePasteShortcut();
    c.onTelemetrySnapshot(VideoStreamTelemetry{});
    win(1).creation.onDebugLog("hello");
    std::vector<Out> kinds;
    for (const auto& m : sent) kinds.push_back(m.kind);
    EXPECT_EQ(kinds, (std::vector<Out>{Out::toggleAudioMute, Out::setQualityMode, Out::setHostScreenOff,
                                       Out::beforePasteShortcut, Out::videoTelemetry, Out::debugLog}));
    EXPECT_EQ(sent[1].qualityMode, 3U);
    EXPECT_EQ(sent[2].boolValue, true);
    EXPECT_EQ(sent[4].windowID, 1U);
    EXPECT_EQ(sent[5].text, "hello");
    // The requests are merely passed on. The settings change when the application answers with a
    // message of its own, so mute and quality still have their initial values.
    EXPECT_FALSE(windows.isAudioMuted());
    EXPECT_EQ(windows.qualityMode(), 0U);
}

TEST_F(DockProxyWindowsTest, TheFirstNormalWindowShownActivatesFromTheParentAndIsReported) {
    video(1);
    win(1).callbacks.onFirstNormalWindowShown(1);
    EXPECT_EQ(app.activatedFrom, (std::vector<std::int32_t>{100}));
    EXPECT_EQ(win(1).keyCalls, 1);
    ASSERT_EQ(sentOf(Out::firstWindowShown).size(), 1U);
    EXPECT_EQ(sentOf(Out::firstWindowShown)[0].windowID, 1U);
}

TEST_F(DockProxyWindowsTest, AWindowKeepsFromStealingFocusWhileAnotherComposesText) {
    video(1);
    video(2);
    // The question is about the other windows: window 2 composing text holds back window 1 but not
    // itself.
    EXPECT_FALSE(win(2).callbacks.shouldSuppressFocusSteal());
    win(2).markedText = true;
    EXPECT_FALSE(win(2).callbacks.shouldSuppressFocusSteal());  // its own text does not count
    EXPECT_TRUE(win(1).callbacks.shouldSuppressFocusSteal());
}

TEST_F(DockProxyWindowsTest, TerminateClosesEveryWindowWithoutAReportAndLaterVideoMakesNone) {
    video(1);
    video(2);
    control(ParentToProxyControl{.kind = K::terminate});
    EXPECT_EQ(closed, (std::map<std::uint32_t, int>{{1, 1}, {2, 1}}));
    EXPECT_EQ(windows.windowCount(), 0U);
    // The old pointers dangle after the terminate message. Clearing them also makes a window for
    // id 3 visible as a new entry.
    made.clear();
    video(3);
    EXPECT_TRUE(made.empty());
    EXPECT_TRUE(sentOf(Out::windowClosedByUser).empty());
    EXPECT_TRUE(sentOf(Out::willTerminate).empty());
}

TEST_F(DockProxyWindowsTest, YieldActivationOnlyToARunningProcess) {
    // Four targets are tried: 0 and -5 are no process ids, 999 isn't running and 200 is. The
    // message without a target adds nothing either, so a single yield remains.
    for (std::int32_t pid : {0, -5, 999, 200}) control(ParentToProxyControl{.kind = K::yieldActivation, .targetPID = pid});
    control(ParentToProxyControl{.kind = K::yieldActivation});
    EXPECT_EQ(app.yieldedTo, (std::vector<std::int32_t>{200}));
}

TEST_F(DockProxyWindowsTest, SpecsKeptAreBounded) {
    // Goes 50 ids past the limit to show that the count stops there. With the store full, an
    // update for id 1 still has to reach the window made from it.
    for (std::uint32_t id = 1; id <= DockProxyWindows::kMaxKnownWindows + 50; ++id) describe(spec(id, "W"));
    EXPECT_EQ(windows.knownWindowCount(), DockProxyWindows::kMaxKnownWindows);
    describe(spec(1, "Still updated"));
    video(1);
    EXPECT_EQ(win(1).creation.title, "Still updated");
}

TEST_F(DockProxyWindowsTest, MessagesMissingTheirFieldDoNothing) {
    video(1);
    for (const K kind : {K::windowTopologyItem, K::closeWindow, K::cursorUpdate, K::setRemoteHostOS,
                         K::setHostScreenPower, K::setWanJitterMode})
        EXPECT_TRUE(windows.handleParentControl(ParentToProxyControl{.kind = kind}));
    EXPECT_EQ(windows.windowCount(), 1U);
    EXPECT_TRUE(closed.empty());
    // The new window was given the still empty host system, which replaced "unset". The message
    // without a string then left it alone.
    EXPECT_EQ(win(1).hostOS, "");
    // False means the kind isn't handled here. The incomplete messages above return true: they are
    // recognised, though they change nothing.
    EXPECT_FALSE(windows.handleParentControl(ParentToProxyControl{.kind = K::updateBadge}));
}

TEST_F(DockProxyWindowsTest, DraggedOutFilesAreOfferedToTheWindowsUntilOneTakesThem) {
    video(3);
    video(5);
    video(9);
    win(5).takesDragOut = true;
    const std::vector<DragOutItemDescriptor> items{{.blobID = "b", .filename = "a.txt", .totalBytes = 7}};
    // Window 3 refuses, window 5 takes the items and the offer ends there, so window 9 isn't
    // asked. Once 5 refuses too, the offer gets as far as 9 and the result is false.
    EXPECT_TRUE(windows.offerDragOutItems(items));
    EXPECT_EQ(win(3).offeredDragOut, std::vector<std::vector<DragOutItemDescriptor>>{items});
    EXPECT_EQ(win(5).offeredDragOut.size(), 1u);
    EXPECT_TRUE(win(9).offeredDragOut.empty());
    win(5).takesDragOut = false;
    EXPECT_FALSE(windows.offerDragOutItems(items));
    EXPECT_EQ(win(9).offeredDragOut.size(), 1u);
    windows.terminate();
    EXPECT_FALSE(windows.offerDragOutItems(items));
}

}  // namespace
}  // namespace quorvi::app
