// The capture scheme brought in line with the host's client: every input situation under every
// reason, the calls the neighbours get and the line the user sees; and the settings tab's action
// that brings the windows back to the main display.
#include "app/l10n/L10n.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"
#include "tests/app/services/store/StoreRig.hpp"

#include <gmock/gmock.h>

namespace quorvi::app::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::ElementsAre;

// Checks which calls a capture scheme reconciliation makes on the fake managers, in which order,
// and which status line it leaves. A table test sets the inputs on the store, triggers the
// reconciliation under each reason and compares the managers' shared log with one of the call
// lists below. Some of the work is queued on the rig's main thread, so the log is complete only
// after runPending(). Two further tests cover queued work that outlives the store and the return
// of the windows to the main display.
class StoreCaptureSchemeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig.start()); }

    // Declared before the rig, so it is built first and destroyed last: English is in force for
    // the whole life of the store, and the literal status text below depends on that.
    l10ntest::LanguageScope english{AppLanguage::en};
    StoreRig rig;
    // Refers into rig and so has to stay declared after it, because members are initialised in
    // declaration order.
    FakeNeighbours& managers = rig.neighbours;
};

// The position in this array is the index into Situation::status, so a reordering here has to be
// repeated in every row of the table.
const char* const kReasons[] = {"host_started", "client_connected", "disconnected", "link_quality", "user_changed"};

// The lists are compared element by element, so the order of the calls counts as much as the calls
// themselves.
const std::vector<std::string> kMainScreen = {"MultiWindowCaptureManager.useVirtualDisplayMode(false)",
                                              "MultiWindowCaptureManager.isRelocationPaused(false)",
                                              "InputInjector.setVirtualDisplayID(0)"};
// Same start as kMainScreen; because a display was in use, it is then destroyed, and the windows
// are synchronised only after that.
const std::vector<std::string> kMainScreenLeavingDisplay = {
    "MultiWindowCaptureManager.useVirtualDisplayMode(false)", "MultiWindowCaptureManager.isRelocationPaused(false)",
    "InputInjector.setVirtualDisplayID(0)", "VirtualDisplayManager.destroyVirtualDisplay()",
    "MultiWindowCaptureManager.syncAppWindows(true)"};
// Unlike kMainScreen, the fallback leaves the relocation pause alone: there is no
// isRelocationPaused call in either fallback list.
const std::vector<std::string> kFallbackQuiet = {"MultiWindowCaptureManager.useVirtualDisplayMode(false)",
                                                 "InputInjector.setVirtualDisplayID(0)"};
const std::vector<std::string> kFallbackLeavingDisplay = {
    "MultiWindowCaptureManager.useVirtualDisplayMode(false)", "InputInjector.setVirtualDisplayID(0)",
    "VirtualDisplayManager.destroyVirtualDisplay()", "MultiWindowCaptureManager.syncAppWindows(true)"};
// The injector gets the display's id (7 in the fake) twice, once after the display is made and
// again after it is reported ready. The windows are synchronised last, when the display can take
// them.
const std::vector<std::string> kDisplayMade = {
    "MultiWindowCaptureManager.useVirtualDisplayMode(true)", "MultiWindowCaptureManager.isRelocationPaused(false)",
    "VirtualDisplayManager.ensureVirtualDisplay()", "InputInjector.setVirtualDisplayID(7)",
    "VirtualDisplayManager.ensureVirtualDisplayReady(3)", "InputInjector.setVirtualDisplayID(7)",
    "MultiWindowCaptureManager.syncAppWindows(true)"};
// With the display already there, nothing is made, no id is passed on and no window is moved.
const std::vector<std::string> kDisplayInPlace = {"MultiWindowCaptureManager.useVirtualDisplayMode(true)",
                                                  "MultiWindowCaptureManager.isRelocationPaused(false)"};

TEST_F(StoreCaptureSchemeTest, EveryInputSituationUnderEveryReason) {
    struct Situation {
        const char* name;
        CaptureScheme scheme;
        bool hosting;
        bool client;
        bool physicalLan;
        bool displayInUse;  // the display exists and the windows are on it
        bool fallbackAlready;
        std::vector<std::string> calls;
        // The status key by reason (index as kReasons); "" = the line is left alone.
        std::array<const char*, 5> status;
        // Expected value of the fallback flag after the reconciliation. It is also an input
        // (fallbackAlready), and that is how a repeated report stays quiet: off the LAN,
        // "link_quality" writes the status line when the flag was false and leaves it alone when
        // it was true.
        bool fallbackAfter;
    };
    const char* const none = "";
    const char* const armed = "log.virtual_display_armed_lan_only";
    const char* const lanOnly = "log.virtual_display_lan_only_fallback";
    const char* const on = "log.virtual_display_on";
    // Nine situations under five reasons make 45 checks. The calls depend on the situation alone,
    // while the status line depends on the reason too. For example, a new client off the LAN gives
    // kFallbackQuiet under every reason, but the lan-only line appears just for "link_quality" and
    // "user_changed". Where windows have to leave the display because the client left the LAN,
    // every reason writes the line.
    const Situation situations[] = {
        {"main screen chosen, a LAN client", CaptureScheme::mainScreen, true, true, true, false, false, kMainScreen,
         {none, none, none, none, "log.main_display_restored"}, false},
        {"main screen chosen, windows still on the display", CaptureScheme::mainScreen, true, true, true, true, false,
         kMainScreenLeavingDisplay, {none, none, none, none, "log.main_display_restored"}, false},
        {"virtual chosen, no client", CaptureScheme::virtualDisplay, true, false, false, false, false, kMainScreen,
         {none, none, none, none, armed}, false},
        {"virtual chosen, the host stopped with windows on the display", CaptureScheme::virtualDisplay, false, true,
         true, true, false, kMainScreenLeavingDisplay, {none, none, none, none, armed}, false},
        {"virtual chosen, a new client off the LAN", CaptureScheme::virtualDisplay, true, true, false, false, false,
         kFallbackQuiet, {none, none, none, lanOnly, lanOnly}, true},
        {"virtual chosen, a client off the LAN already in fallback", CaptureScheme::virtualDisplay, true, true, false,
         false, true, kFallbackQuiet, {none, none, none, none, lanOnly}, true},
        {"virtual chosen, the client left the LAN with windows on the display", CaptureScheme::virtualDisplay, true,
         true, false, true, false, kFallbackLeavingDisplay, {lanOnly, lanOnly, lanOnly, lanOnly, lanOnly}, true},
        {"virtual chosen, a LAN client", CaptureScheme::virtualDisplay, true, true, true, false, false, kDisplayMade,
         {on, on, on, on, on}, false},
        {"virtual chosen, a LAN client, the display in place", CaptureScheme::virtualDisplay, true, true, true, true,
         false, kDisplayInPlace, {none, none, none, none, none}, false},
    };
    for (const Situation& s : situations) {
        // All 45 checks share one rig, so each pass has to set every input again; whatever it
        // omits would leak in from the pass before.
        for (std::size_t r = 0; r < std::size(kReasons); ++r) {
            SCOPED_TRACE(std::string(s.name) + " / " + kReasons[r]);
            // The inputs, set without a reconciliation of their own.
            managers.virtualDisplayManager.destroyVirtualDisplay();
            managers.captureManager.setUseVirtualDisplayMode(false);
            if (s.displayInUse) {
                managers.virtualDisplayManager.ensureVirtualDisplay();
                managers.captureManager.setUseVirtualDisplayMode(true);
            }
            rig.state->setIsHostRunning(s.hosting);
            rig.state->setHasActiveHostClient(s.client);
            rig.state->setIsHostSessionPhysicalLan(s.physicalLan);
            rig.state->setIsVirtualDisplayFallbackForWan(s.fallbackAlready);
            // A marker that no reconciliation writes, so an untouched status line can be told from
            // a rewritten one.
            rig.state->setStatusLog("before");
            rig.mainThread.runPending();
            // The scheme's setter reconciles with "user_changed" itself.
            const char* const scheme = s.scheme == CaptureScheme::mainScreen ? "\"main\"" : "\"virtual\"";
            // The four earlier reasons have already set this same scheme, so the expected calls
            // appear only if the setter reconciles for an unchanged value too. The log is cleared
            // before the setter, as its own calls are the ones under test.
            if (std::string_view(kReasons[r]) == "user_changed") {
                managers.log.clear();
                ASSERT_TRUE(rig.state->setFieldFromJson("captureScheme", scheme, nullptr));
            } else {
                ASSERT_TRUE(rig.state->setFieldFromJson("captureScheme", scheme, nullptr));
                // Back to the situation that the scheme's own reconciliation changed.
                managers.virtualDisplayManager.destroyVirtualDisplay();
                managers.captureManager.setUseVirtualDisplayMode(false);
                if (s.displayInUse) {
                    managers.virtualDisplayManager.ensureVirtualDisplay();
                    managers.captureManager.setUseVirtualDisplayMode(true);
                }
                rig.state->setIsVirtualDisplayFallbackForWan(s.fallbackAlready);
                rig.state->setStatusLog("before");
                // Drains what the setter queued before the log is cleared. Otherwise a late
                // syncAppWindows(true) from the setup would be counted among the calls of the
                // reconciliation under test.
                rig.mainThread.runPending();
                managers.log.clear();
                rig.state->reconcileEffectiveCaptureScheme(kReasons[r]);
            }
            // The window synchronisation after leaving a display is queued, so without this the
            // two "leaving display" lists would lack their last call.
            rig.mainThread.runPending();
            EXPECT_THAT(managers.log.texts(), ElementsAreArray(s.calls));
            // Tests the first character of the key: an empty key means that the marker "before"
            // has to survive.
            EXPECT_EQ(rig.state->statusLog(), *s.status[r] ? std::string(L10n::t(s.status[r])) : "before");
            EXPECT_EQ(rig.state->isVirtualDisplayFallbackForWan(), s.fallbackAfter);
        }
    }
}

TEST_F(StoreCaptureSchemeTest, DeferredWorkFindsTheStoreGone) {
    rig.state->setIsHostRunning(true);
    managers.virtualDisplayManager.ensureVirtualDisplay();
    managers.captureManager.setUseVirtualDisplayMode(true);
    rig.state->setCaptureScheme(CaptureScheme::mainScreen);  // windows to come back later
    managers.log.clear();
    // The store goes away while its window synchronisation is still queued. The queue then runs
    // the work, which has to notice that the store is gone and make no call.
    rig.state.reset();
    rig.mainThread.runPending();
    for (const std::string& call : managers.log.texts())
        EXPECT_NE(call, "MultiWindowCaptureManager.syncAppWindows(true)");
}

TEST_F(StoreCaptureSchemeTest, ReturningTheWindowsKeepsTheSchemeAndTheNextReconciliationResumes) {
    rig.state->setIsHostRunning(true);
    rig.state->setCaptureScheme(CaptureScheme::virtualDisplay);
    // Neither setter reconciles by itself, so the display is made by the explicit call below.
    rig.state->setHasActiveHostClient(true);
    rig.state->setIsHostSessionPhysicalLan(true);
    rig.state->reconcileEffectiveCaptureScheme("link_quality");
    ASSERT_EQ(managers.virtualDisplayManager.displayID(), 7u);
    managers.log.clear();

    rig.state->returnWindowsToMainDisplay();
    EXPECT_THAT(managers.log.texts(),
                ElementsAre("MultiWindowCaptureManager.isRelocationPaused(true)", "InputInjector.setVirtualDisplayID(0)",
                            "VirtualDisplayManager.destroyVirtualDisplay()"));
    EXPECT_EQ(rig.state->statusLog(), "[Host] Destroyed virtual display and returned all windows to main screen");
    // The chosen scheme and the capture manager's mode both stay on virtual display while the
    // display itself is gone (id 0). That mismatch is what the next reconciliation has to detect.
    EXPECT_EQ(rig.state->captureScheme(), CaptureScheme::virtualDisplay);
    EXPECT_TRUE(managers.captureManager.useVirtualDisplayMode());
    EXPECT_EQ(managers.virtualDisplayManager.displayID(), 0u);

    // The next link report finds the display gone: made again, relocation resumed.
    managers.log.clear();
    rig.state->reconcileEffectiveCaptureScheme("link_quality");
    // The queue is not run here, so the whole list, the final syncAppWindows(true) included, has
    // to be logged before reconcileEffectiveCaptureScheme returns.
    EXPECT_THAT(managers.log.texts(), ElementsAreArray(kDisplayMade));
    EXPECT_EQ(rig.state->statusLog(), std::string(L10n::t("log.virtual_display_on")));
}

}  // namespace
}  // namespace quorvi::app::testing
