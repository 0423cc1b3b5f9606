// The host's client link as the store sees it: link-quality reports arriving on a core thread, the
// link badge in every language, and the capture scheme brought in line with the client.
#include "app/l10n/L10n.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"
#include "tests/app/services/store/StoreRig.hpp"

#include <gmock/gmock.h>

#include <thread>

namespace quorvi::app::testing {
namespace {

using ::testing::ElementsAre;

class StoreHostLinkTest : public ::testing::Test {
protected:
    l10ntest::LanguageScope english{AppLanguage::en};
    StoreRig rig;
};

// One control event through the host bridge's entry point, from another thread, as the core
// delivers it; then the main thread runs what it posted.
void deliver(StoreRig& rig, const std::string& json) {
    std::thread core([&] { rig.state->hostBridge().receiveControlJson(json.c_str()); });
    core.join();
    rig.mainThread.runPending();
}

TEST_F(StoreHostLinkTest, LinkQualityReportsSetTheLinkAndItsBadge) {
    struct Row {
        const char* name;
        const char* event;
        const char* badge;
        bool physicalLan;
    };
    const Row rows[] = {
        {"LAN with a round trip", R"({"type":"link_quality","link_mode":"lan","rtt_ms":12,"physical_lan":true})",
         "LAN Direct \u00b7 12ms", true},
        {"round trip 0: the tier alone", R"({"type":"link_quality","link_mode":"wan_relay","rtt_ms":0})",
         "Relay", false},
        {"unknown mode counts as LAN", R"({"type":"link_quality","link_mode":"carrier-pigeon","rtt_ms":3})",
         "LAN Direct \u00b7 3ms", false},
    };
    for (const Row& row : rows) {
        StoreRig rowRig;
        ASSERT_TRUE(rowRig.start());
        deliver(rowRig, row.event);
        EXPECT_EQ(rowRig.state->hostLinkBadge(), row.badge) << row.name;
        EXPECT_TRUE(rowRig.state->hasActiveHostClient()) << row.name;
        EXPECT_EQ(rowRig.state->isHostSessionPhysicalLan(), row.physicalLan) << row.name;
    }
    // Other events and text that is not an event change nothing here.
    ASSERT_TRUE(rig.start());
    deliver(rig, R"({"type":"request_keyframe","window_id":3})");
    deliver(rig, "{not json");
    EXPECT_FALSE(rig.state->hasActiveHostClient());
    EXPECT_EQ(rig.state->hostLinkBadge(), "");
}

TEST_F(StoreHostLinkTest, ALanguageChangeReRendersTheLinkBadge) {
    ASSERT_TRUE(rig.start());
    rig.state->refreshLocalizedState();
    EXPECT_EQ(rig.state->hostLinkBadge(), "");  // no link yet: left as it is
    deliver(rig, R"({"type":"link_quality","link_mode":"wan_direct","rtt_ms":40})");
    const std::string english = rig.state->hostLinkBadge();
    l10ntest::LanguageScope german(AppLanguage::de);
    rig.state->refreshLocalizedState();
    EXPECT_NE(rig.state->hostLinkBadge(), english);
    EXPECT_EQ(rig.state->hostLinkBadge(), std::string(L10n::t("tier.wan_direct")) + " \u00b7 40ms");
}

// The capture scheme's reconciliation: what the neighbours are told and the line the user sees.
TEST_F(StoreHostLinkTest, TheCaptureSchemeFollowsTheClient) {
    ASSERT_TRUE(rig.start());
    rig.state->setIsHostRunning(true);

    // Chosen with no client: armed, no display made.
    rig.neighbours.log.clear();
    rig.state->setCaptureScheme(CaptureScheme::virtualDisplay);
    EXPECT_EQ(rig.state->statusLog(), std::string(L10n::t("log.virtual_display_armed_lan_only")));
    EXPECT_THAT(rig.neighbours.log.texts(),
                ElementsAre("MultiWindowCaptureManager.useVirtualDisplayMode(false)",
                            "MultiWindowCaptureManager.isRelocationPaused(false)", "InputInjector.setVirtualDisplayID(0)"));

    // A physical-LAN client: the display is made, input goes there, the windows follow once ready.
    rig.neighbours.log.clear();
    deliver(rig, R"({"type":"link_quality","link_mode":"lan","rtt_ms":2,"physical_lan":true})");
    EXPECT_EQ(rig.state->statusLog(), std::string(L10n::t("log.virtual_display_on")));
    EXPECT_TRUE(rig.state->effectiveUseVirtualDisplay());
    EXPECT_THAT(rig.neighbours.log.texts(),
                ElementsAre("MultiWindowCaptureManager.networkTier(lan)", "MultiWindowCaptureManager.linkRTTMs(2)",
                            "MultiWindowCaptureManager.useVirtualDisplayMode(true)",
                            "MultiWindowCaptureManager.isRelocationPaused(false)",
                            "VirtualDisplayManager.ensureVirtualDisplay()", "InputInjector.setVirtualDisplayID(7)",
                            "VirtualDisplayManager.ensureVirtualDisplayReady(3)",
                            "InputInjector.setVirtualDisplayID(7)", "MultiWindowCaptureManager.syncAppWindows(true)"));

    // The same report again: already in place, nothing repeated.
    rig.state->setStatusLog("unchanged");
    rig.neighbours.log.clear();
    deliver(rig, R"({"type":"link_quality","link_mode":"lan","rtt_ms":2,"physical_lan":true})");
    EXPECT_EQ(rig.state->statusLog(), "unchanged");
    EXPECT_THAT(rig.neighbours.log.texts(),
                ElementsAre("MultiWindowCaptureManager.networkTier(lan)", "MultiWindowCaptureManager.linkRTTMs(2)",
                            "MultiWindowCaptureManager.useVirtualDisplayMode(true)",
                            "MultiWindowCaptureManager.isRelocationPaused(false)"));

    // The link leaves the physical LAN: fallback, the display goes, the windows are re-read.
    rig.neighbours.log.clear();
    deliver(rig, R"({"type":"link_quality","link_mode":"wan_direct","rtt_ms":30,"physical_lan":false})");
    EXPECT_TRUE(rig.state->isVirtualDisplayFallbackForWan());
    EXPECT_EQ(rig.state->statusLog(), std::string(L10n::t("log.virtual_display_lan_only_fallback")));
    EXPECT_THAT(rig.neighbours.log.texts(),
                ElementsAre("MultiWindowCaptureManager.networkTier(wan_direct)",
                            "MultiWindowCaptureManager.linkRTTMs(30)",
                            "MultiWindowCaptureManager.useVirtualDisplayMode(false)",
                            "InputInjector.setVirtualDisplayID(0)", "VirtualDisplayManager.destroyVirtualDisplay()",
                            "MultiWindowCaptureManager.syncAppWindows(true)"));

    // Further reports for that client repeat nothing.
    rig.state->setStatusLog("unchanged");
    deliver(rig, R"({"type":"link_quality","link_mode":"wan_direct","rtt_ms":31,"physical_lan":false})");
    EXPECT_EQ(rig.state->statusLog(), "unchanged");

    // Back to the main screen.
    rig.state->setCaptureScheme(CaptureScheme::mainScreen);
    EXPECT_FALSE(rig.state->isVirtualDisplayFallbackForWan());
    EXPECT_EQ(rig.state->statusLog(), std::string(L10n::t("log.main_display_restored")));
}

TEST_F(StoreHostLinkTest, AVirtualDisplayThatCannotBeMadeFallsBackToTheMainScreen) {
    rig.neighbours.virtualDisplayManager.ensureFails = true;
    ASSERT_TRUE(rig.start());
    rig.state->setIsHostRunning(true);
    rig.state->setCaptureScheme(CaptureScheme::virtualDisplay);
    rig.neighbours.log.clear();
    deliver(rig, R"({"type":"link_quality","link_mode":"lan","physical_lan":true})");
    EXPECT_EQ(rig.state->statusLog(), std::string(L10n::t("log.virtual_display_fallback")));
    EXPECT_FALSE(rig.neighbours.captureManager.useVirtualDisplayMode());
    EXPECT_EQ(rig.neighbours.log.texts().back(), "InputInjector.setVirtualDisplayID(0)");
}

TEST_F(StoreHostLinkTest, ADisplayServingAMobileViewportIsNeverRemovedHere) {
    ASSERT_TRUE(rig.start());
    rig.state->setIsHostRunning(true);
    rig.state->setCaptureScheme(CaptureScheme::virtualDisplay);
    deliver(rig, R"({"type":"link_quality","link_mode":"lan","physical_lan":true})");
    rig.neighbours.virtualDisplayManager.mobileViewportActive = true;
    rig.neighbours.log.clear();
    rig.state->setCaptureScheme(CaptureScheme::mainScreen);
    rig.mainThread.runPending();
    const auto calls = rig.neighbours.log.texts();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "VirtualDisplayManager.destroyVirtualDisplay()"), 0);
    // The windows still leave it: the mode was on.
    EXPECT_EQ(calls.back(), "MultiWindowCaptureManager.syncAppWindows(true)");
}

}  // namespace
}  // namespace quorvi::app::testing
