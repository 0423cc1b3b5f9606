// A mobile client's viewport requests on the host: the request's defaults, the viewport the
// coordinator keeps, the zoom defaults, the return of windows no longer shown, and what the
// injector and the capture manager are told at the end of every request.
#include "tests/app/l10n/L10nTestSupport.hpp"
#include "tests/app/services/store/StoreRig.hpp"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

namespace quorvi::app::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// A request with a window sends the application list again.
const char* const kAppListBuilt = "HostAppLibraryCatalog.buildAppList(false,0)";
// Follows kAppListBuilt in the log. The tests expect both lines, in this order, whenever the
// request names a window, even when the request is switched off or the window is the full desktop.
const char* const kAppListWatched =
    "NotificationBadgeMonitor.updateWatchedApps([org.quorvi.FakeEditor=Fake Editor,org.quorvi.FakeTerminal=Fake Terminal])";

// Each test drives the store through handleMobileViewportRequest and then reads two things: the
// viewport the fake coordinator holds, and the log all fake managers share. Since that log is
// shared, the order of calls between different managers can be checked too.
class StoreViewportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Fitting a window needs this permission. It is looked up when a request is handled, not
        // only at start, so a test can take it away later through the same field.
        rig.permissions.accessibility = true;
        ASSERT_TRUE(rig.start());
        // Zoom saves land in the rig's own directory, where the zoom test can read the file back,
        // delete it and look for it again.
        viewport.zoomBookFile = rig.dir.path() / "data" / "mobile-zoom.json";
        // Drops the calls made while the store started. The tests compare the whole log with
        // ElementsAre, so a leftover start-up call would fail them.
        managers.log.clear();
    }

    // Builds an enabled request whose other fields keep their defaults, such as a phone canvas of
    // 540 by 960. A target of 0 means that the request names no window.
    MobileViewportRequest request(std::uint32_t target) {
        MobileViewportRequest r;
        r.enabled = true;
        r.targetWindowID = target;
        return r;
    }
    std::vector<std::string> calls() { return managers.log.texts(); }

    // Declared before the rig, so the language is English before the store is built and until it
    // is destroyed. One test compares a log message word for word and depends on it.
    l10ntest::LanguageScope english{AppLanguage::en};
    StoreRig rig;
    // This reference and the next are bound to parts of the rig, so they have to be declared after
    // it.
    FakeNeighbours& managers = rig.neighbours;
    FakeMobileViewportCoordinator& viewport = rig.neighbours.mobileViewportCoordinator;
};

TEST(MobileViewportRequestTest, AbsentFieldsTakeTheirDefaults) {
    ControlEventMessage bare;
    bare.type = "mobile_viewport";
    // The event carries nothing but its type, so each value below is a fallback. Sizes and counts
    // fall back to working values such as 540, 2.0 and 15, and the switches fall back to off.
    const MobileViewportRequest r = MobileViewportRequest::fromEvent(bare);
    EXPECT_FALSE(r.enabled);
    EXPECT_EQ(r.canvasWidthPt, 540);
    EXPECT_EQ(r.canvasHeightPt, 960);
    EXPECT_EQ(r.devicePixelRatio, 2.0f);
    EXPECT_EQ(r.preferredBaseWidth, 0u);
    EXPECT_EQ(r.deviceKind, "phone");
    EXPECT_EQ(r.targetWindowID, 0u);
    EXPECT_EQ(r.fontZoomDelta, 0);
    // The flag and the value are separate fields. The value always holds something usable, here 2,
    // so only the flag can tell that a client really asked for an override.
    EXPECT_FALSE(r.hasDefaultZoomOverride);
    EXPECT_EQ(r.defaultZoomSteps, 2);
    EXPECT_EQ(r.heightOverflowPolicy, 0u);
    EXPECT_FALSE(r.deferRestoreUntilDisconnect);
    EXPECT_FALSE(r.hasDisconnectGraceOverride);
    EXPECT_EQ(r.disconnectGraceSecs, 15u);
    EXPECT_FALSE(r.forceRestoreAll);

    ControlEventMessage event{.type = "mobile_viewport"};
    event.enabled = true;
    // Only the width is given. The height must still come out as 960 below, which shows that each
    // field falls back on its own and not as a pair.
    event.canvas_width_pt = 390;
    event.device_kind = "tablet";
    event.target_window_id = 77;
    // A negative count has to survive the parsing with its sign, because zoom defaults may go
    // below zero. The limits are applied later, when the request is handled.
    event.default_zoom_steps = -3;
    event.disconnect_grace_secs = 30;
    const MobileViewportRequest given = MobileViewportRequest::fromEvent(event);
    EXPECT_TRUE(given.enabled);
    EXPECT_EQ(given.canvasWidthPt, 390);
    EXPECT_EQ(given.canvasHeightPt, 960);
    EXPECT_EQ(given.deviceKind, "tablet");
    EXPECT_EQ(given.targetWindowID, 77u);
    EXPECT_EQ(given.defaultZoomSteps, -3);
    EXPECT_EQ(given.disconnectGraceSecs, 30u);
}

// Each row edits a fresh request, sends it through the store and inspects the specification the
// coordinator was left with. The limits are therefore checked on the way from request to
// specification, while the request itself may hold any value.
TEST_F(StoreViewportTest, TheSpecificationKeepsItsBounds) {
    struct Row {
        const char* name;
        std::function<void(MobileViewportRequest&)> change;
        std::function<void(const MobileViewportSpec&)> check;
    };
    const Row rows[] = {
        {"small canvas and ratio are raised",
         [](MobileViewportRequest& r) {
             // Both sides have a floor of 200 and the ratio a floor of 1, so 100 by 150 at 0.5
             // becomes 200 by 200 at 1. The sides are raised separately, without keeping the
             // proportions.
             r.canvasWidthPt = 100;
             r.canvasHeightPt = 150;
             r.devicePixelRatio = 0.5f;
         },
         [](const MobileViewportSpec& s) {
             EXPECT_EQ(s.canvasWidthPt, 200);
             EXPECT_EQ(s.canvasHeightPt, 200);
             EXPECT_EQ(s.devicePixelRatio, 1);
         }},
        {"\"Tablet\" with a capital counts as a phone", [](MobileViewportRequest& r) { r.deviceKind = "Tablet"; },
         [](const MobileViewportSpec& s) { EXPECT_EQ(s.deviceKind, "phone"); }},
        {"\"tablet\"", [](MobileViewportRequest& r) { r.deviceKind = "tablet"; },
         [](const MobileViewportSpec& s) { EXPECT_EQ(s.deviceKind, "tablet"); }},
        {"grace 600 with the override: 120",
         [](MobileViewportRequest& r) {
             // With the override flag the value is used but capped: 600 becomes 120. The next rows
             // complete the rule: without the flag 600 is ignored in favour of 15, and 40 with the
             // flag lies within the limit and stays 40.
             r.disconnectGraceSecs = 600;
             r.hasDisconnectGraceOverride = true;
         },
         [](const MobileViewportSpec& s) { EXPECT_EQ(s.disconnectGraceSecs, 120u); }},
        {"grace 600 without it: 15", [](MobileViewportRequest& r) { r.disconnectGraceSecs = 600; },
         [](const MobileViewportSpec& s) { EXPECT_EQ(s.disconnectGraceSecs, 15u); }},
        {"grace 40 with the override", [](MobileViewportRequest& r) {
             r.disconnectGraceSecs = 40;
             r.hasDisconnectGraceOverride = true;
         },
         [](const MobileViewportSpec& s) { EXPECT_EQ(s.disconnectGraceSecs, 40u); }},
        {"passed through",
         [](MobileViewportRequest& r) {
             // None of these fields has a limit that these values would meet. The checks for 540
             // and 2 show in addition that defaults already within bounds are left as they are.
             r.preferredBaseWidth = 1280;
             r.heightOverflowPolicy = 2;
             r.deferRestoreUntilDisconnect = true;
         },
         [](const MobileViewportSpec& s) {
             EXPECT_EQ(s.preferredBaseWidth, 1280);
             EXPECT_EQ(s.heightOverflowPolicy, 2u);
             EXPECT_TRUE(s.deferRestoreUntilDisconnect);
             EXPECT_EQ(s.canvasWidthPt, 540);
             EXPECT_EQ(s.devicePixelRatio, 2);
             EXPECT_TRUE(s.enabled);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Target 0 keeps window fitting out of this test. The store is shared by the rows, but
        // each request replaces the specification of the one before, so no row sees the values of
        // another.
        MobileViewportRequest r = request(0);
        row.change(r);
        rig.state->handleMobileViewportRequest(r);
        // Has to be a fatal assertion: the next line dereferences the optional, which is undefined
        // when it is empty.
        ASSERT_TRUE(viewport.activeSpec().has_value());
        row.check(*viewport.activeSpec());
    }
}

TEST_F(StoreViewportTest, ATargetIsFittedAndEveryRequestEndsTheSameWay) {
    // The order matters: pending returns are cancelled before the fit, or a return scheduled
    // earlier could undo it. No viewport was active, hence prev=none. The injector gets (false,0)
    // although window 5 is the target, and the capture manager gets the real target before the
    // windows are synced.
    rig.state->handleMobileViewportRequest(request(5));
    EXPECT_THAT(calls(), ElementsAre("MobileViewportCoordinator.cancelDisconnectGraceRestore()",
                                     "MobileViewportCoordinator.cancelSwitchRestore(5)",
                                     "MobileViewportCoordinator.fitTargetWindow(5,prev=none,zoom=0)",
                                     "InputInjector.setMobileViewportTarget(false,0)",
                                     "MultiWindowCaptureManager.onMobileViewportTargetReceived(true,5)",
                                     "MultiWindowCaptureManager.syncAppWindows(true)", kAppListBuilt, kAppListWatched));
    // The full desktop is stored as the target, never fitted.
    managers.log.clear();
    // 0x7fffff00 is 2147483392 in decimal, the form the log uses. Leaving window 5 schedules its
    // return after 1500 ms, just as a switch to another ordinary window would, but no fit follows.
    rig.state->handleMobileViewportRequest(request(0x7fffff00));
    EXPECT_EQ(viewport.activeSpec()->targetWindowID, 0x7fffff00u);
    EXPECT_THAT(calls(), ElementsAre("MobileViewportCoordinator.cancelDisconnectGraceRestore()",
                                     "MobileViewportCoordinator.cancelSwitchRestore(2147483392)",
                                     "MobileViewportCoordinator.scheduleDebouncedSwitchRestore(5,1500ms)",
                                     "InputInjector.setMobileViewportTarget(false,0)",
                                     "MultiWindowCaptureManager.onMobileViewportTargetReceived(true,2147483392)",
                                     "MultiWindowCaptureManager.syncAppWindows(true)", kAppListBuilt, kAppListWatched));
    // No window: no new application list.
    managers.log.clear();
    rig.state->handleMobileViewportRequest(request(0));
    // Looking at the last call is enough: the application list would come after the sync, so a
    // sync at the end proves that no list was sent.
    EXPECT_EQ(calls().back(), "MultiWindowCaptureManager.syncAppWindows(true)");
}

TEST_F(StoreViewportTest, WithoutAccessibilityTheWindowIsNotFittedAndTheRestRuns) {
    // Taken away after the start, so the store must notice it at the request. Only the fit drops
    // out of the sequence. The cancellations before it and the reports after it stay, and the log
    // names the window that could not be fitted.
    rig.permissions.accessibility = false;
    rig.state->handleMobileViewportRequest(request(5));
    EXPECT_THAT(calls(), ElementsAre("MobileViewportCoordinator.cancelDisconnectGraceRestore()",
                                     "MobileViewportCoordinator.cancelSwitchRestore(5)",
                                     "InputInjector.setMobileViewportTarget(false,0)",
                                     "MultiWindowCaptureManager.onMobileViewportTargetReceived(true,5)",
                                     "MultiWindowCaptureManager.syncAppWindows(true)", kAppListBuilt, kAppListWatched));
    EXPECT_NE(rig.logText().find("Accessibility permission missing; cannot fit window 5"), std::string::npos);
}

TEST_F(StoreViewportTest, SwitchingWindowsPutsThePreviousOneBackUnlessDeferred) {
    rig.state->handleMobileViewportRequest(request(5));  // window 5 fitted
    managers.log.clear();
    rig.state->handleMobileViewportRequest(request(6));
    // The map goes from window to delay in milliseconds. The return of window 5 is only scheduled
    // here, so a client that switches back within 1.5 seconds finds the window still fitted.
    EXPECT_THAT(viewport.pendingRestores, ElementsAre(std::pair<const std::uint32_t, std::int64_t>{5, 1500}));
    EXPECT_EQ(viewport.activeSpec()->targetWindowID, 6u);
    // The previous viewport goes to the fit of this request.
    const auto all = calls();
    EXPECT_NE(std::find(all.begin(), all.end(), "MobileViewportCoordinator.fitTargetWindow(6,prev=5,zoom=0)"),
              all.end());
    // Back to 5: its pending return is cancelled; 6 is scheduled once, not again while pending.
    rig.state->handleMobileViewportRequest(request(5));
    // The second request for 5 finds window 6 already waiting and must leave that entry alone. The
    // map has to hold 6 only: 5 is the target again, so its own return must not stay behind.
    rig.state->handleMobileViewportRequest(request(5));
    EXPECT_THAT(viewport.pendingRestores, ElementsAre(std::pair<const std::uint32_t, std::int64_t>{6, 1500}));
    // Deferred until the client leaves: every pending return is cancelled.
    MobileViewportRequest deferred = request(5);
    // The target stays 5, so the only thing that changes is the deferral. It has to clear the
    // waiting return of window 6 as well, not just stop new ones from being scheduled.
    deferred.deferRestoreUntilDisconnect = true;
    rig.state->handleMobileViewportRequest(deferred);
    EXPECT_THAT(viewport.pendingRestores, IsEmpty());
}

TEST_F(StoreViewportTest, SwitchedOffOrForcedRequestsRestoreEverything) {
    struct Row {
        const char* name;
        bool enabled;
        bool force;
        bool desktopVirtualDisplay;  // the desktop's virtual-display capture in effect
        const char* restore;
    };
    const Row rows[] = {
        {"switched off", false, false, false, "MobileViewportCoordinator.restoreAll(true)"},
        {"forced", true, true, false, "MobileViewportCoordinator.restoreAll(true)"},
        {"switched off while the desktop uses the virtual display: the display stays", false, false, true,
         "MobileViewportCoordinator.restoreAll(false)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // One flag of the row drives all four settings, since the virtual display takes effect
        // only when they agree. They are set in both directions so that a row does not inherit the
        // state of the previous one, and the assertion below confirms the outcome before the
        // request is sent.
        rig.state->setIsHostRunning(row.desktopVirtualDisplay);
        rig.state->setHasActiveHostClient(row.desktopVirtualDisplay);
        rig.state->setIsHostSessionPhysicalLan(row.desktopVirtualDisplay);
        rig.state->setCaptureScheme(row.desktopVirtualDisplay ? CaptureScheme::virtualDisplay : CaptureScheme::mainScreen);
        ASSERT_EQ(rig.state->effectiveUseVirtualDisplay(), row.desktopVirtualDisplay);
        // Gives the store an active viewport on window 9 to restore. Its calls are cleared right
        // after, so only those of the second request are compared.
        rig.state->handleMobileViewportRequest(request(9));
        managers.log.clear();
        MobileViewportRequest r = request(9);
        r.enabled = row.enabled;
        r.forceRestoreAll = row.force;
        rig.state->handleMobileViewportRequest(r);
        // A forced request is still enabled, yet nothing is fitted: the restore takes the place of
        // both the switch handling and the fit. The capture manager still learns the target 9
        // along with the enabled flag, so the end of the sequence is the same in all rows.
        EXPECT_THAT(calls(), ElementsAre("MobileViewportCoordinator.cancelDisconnectGraceRestore()", row.restore,
                                         "InputInjector.setMobileViewportTarget(false,0)",
                                         "MultiWindowCaptureManager.onMobileViewportTargetReceived(" +
                                             std::string(row.enabled ? "true" : "false") + ",9)",
                                         "MultiWindowCaptureManager.syncAppWindows(true)",
                                         // the list names the virtual display while it is in use
                                         std::string("HostAppLibraryCatalog.buildAppList(false,") +
                                             (row.desktopVirtualDisplay ? "7)" : "0)"),
                                         kAppListWatched));
    }
}

TEST_F(StoreViewportTest, ADefaultZoomOverrideIsClampedAndSavedOnlyWhenItChanges) {
    // Both kinds of device start with a step count for one application. The phone override must
    // wipe the phone's entry and spare the tablet's, which could not be seen with empty maps.
    viewport.zoomBook().phoneSteps = {{"org.mail", 3}};
    viewport.zoomBook().tabletSteps = {{"org.notes", 1}};
    MobileViewportRequest r = request(0);
    r.hasDefaultZoomOverride = true;
    // Above the upper limit of 8, so 8 is what is stored and saved.
    r.defaultZoomSteps = 12;
    rig.state->handleMobileViewportRequest(r);
    EXPECT_EQ(viewport.zoomBook().defaultPhoneSteps, 8);
    EXPECT_TRUE(viewport.zoomBook().phoneSteps.empty());
    EXPECT_EQ(viewport.zoomBook().tabletSteps.size(), 1u);  // the other kind keeps its steps
    std::ifstream file(viewport.zoomBookFile);
    const auto saved = nlohmann::json::parse(file);
    EXPECT_EQ(saved["defaultPhoneSteps"], 8);
    EXPECT_EQ(saved["defaultTabletSteps"], 0);
    EXPECT_TRUE(saved["phoneSteps"].empty());
    EXPECT_EQ(saved["tabletSteps"]["org.notes"], 1);

    // The same steps again leave the book and its file alone.
    fs::remove(viewport.zoomBookFile);
    // Puts an entry back so that a wipe would show. The request again asks for 12, which is
    // limited to 8 and equals the stored 8. The comparison must therefore use the limited value:
    // comparing 12 with 8 would look like a change each time and clear the entry.
    viewport.zoomBook().phoneSteps = {{"org.mail", 4}};
    rig.state->handleMobileViewportRequest(r);
    EXPECT_EQ(viewport.zoomBook().phoneSteps.size(), 1u);
    EXPECT_FALSE(fs::exists(viewport.zoomBookFile));

    // A tablet's override below the range.
    r.deviceKind = "tablet";
    // Below the lower limit of -4, so -4 is stored. It differs from the tablet's earlier default
    // of 0, counts as a change and clears the tablet's own steps.
    r.defaultZoomSteps = -9;
    rig.state->handleMobileViewportRequest(r);
    EXPECT_EQ(viewport.zoomBook().defaultTabletSteps, -4);
    EXPECT_TRUE(viewport.zoomBook().tabletSteps.empty());

    // An unwritable place keeps the new defaults in memory.
    viewport.zoomBookFile = "/proc/mobile-zoom.json";
    r.defaultZoomSteps = 5;
    rig.state->handleMobileViewportRequest(r);
    EXPECT_EQ(viewport.zoomBook().defaultTabletSteps, 5);
}

}  // namespace
}  // namespace quorvi::app::testing
