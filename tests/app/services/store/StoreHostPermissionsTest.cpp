// The host's permissions in the store: the summary and feedback by what is missing, the guide's
// re-checks and panes, and the relaunch.
#include "app/l10n/L10n.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"
#include "tests/app/services/store/StoreRig.hpp"

#include <gmock/gmock.h>

namespace quorvi::app::testing {
namespace {

using ::testing::Contains;

class StoreHostPermissionsTest : public ::testing::Test {
protected:
    l10ntest::LanguageScope english{AppLanguage::en};
    StoreRig rig;
};

TEST_F(StoreHostPermissionsTest, SummaryAndFeedbackFollowWhatIsMissing) {
    struct Row {
        bool screen;
        bool accessibility;
        const char* summary;   // key, or empty
        const char* feedback;  // key after an explicit re-check, or empty
    };
    const Row rows[] = {
        {true, true, "", ""},
        {true, false, "perm.missing_ax", "perm.feedback_ax"},
        {false, true, "perm.missing_screen", "perm.feedback_screen"},
        {false, false, "perm.missing_both", "perm.feedback_both"},
    };
    const auto text = [](const char* key) { return *key ? std::string(L10n::t(key)) : std::string(); };
    for (const Row& row : rows) {
        StoreRig rowRig;
        rowRig.permissions.preflight = row.screen;
        rowRig.permissions.probeSucceeds = row.screen;
        rowRig.permissions.accessibility = row.accessibility;
        ASSERT_TRUE(rowRig.start());
        rowRig.state->openPermissionGuide(false);
        rowRig.state->recheckPermissionsAndStartIfReady();
        EXPECT_EQ(rowRig.state->missingHostPermissionSummary(), text(row.summary));
        EXPECT_EQ(rowRig.state->permissionCheckFeedback(), text(row.feedback));
        EXPECT_EQ(rowRig.state->hasAllHostPermissions(), row.screen && row.accessibility);
        // The guide closes only when nothing is missing.
        EXPECT_EQ(rowRig.state->showingPermissionGuideSheet(), !(row.screen && row.accessibility));
    }
}

// Without a pre-flight pass, the explicit re-check probes the content; a successful probe
// grants screen capture.
TEST_F(StoreHostPermissionsTest, TheExplicitReCheckProbesTheContent) {
    rig.permissions.accessibility = true;
    rig.permissions.probeSucceeds = true;
    ASSERT_TRUE(rig.start());
    rig.state->openPermissionGuide(false);
    const int probes = rig.permissions.probes;
    rig.state->pollPermissionsInGuideSheet(false);
    EXPECT_EQ(rig.permissions.probes, probes);
    EXPECT_TRUE(rig.state->showingPermissionGuideSheet());
    rig.state->recheckPermissionsAndStartIfReady();
    EXPECT_EQ(rig.permissions.probes, probes + 1);
    EXPECT_TRUE(rig.state->hasDirectCapturePermission());
    EXPECT_FALSE(rig.state->showingPermissionGuideSheet());
}

TEST_F(StoreHostPermissionsTest, TheNextPaneShowsWhatToChange) {
    ASSERT_TRUE(rig.start());
    rig.state->openNextMissingPermissionSettings();
    EXPECT_EQ(rig.state->permissionCheckFeedback(), std::string(L10n::t("perm.feedback_screen")));
    rig.state->setHasScreenRecordingPermission(true);
    rig.state->openNextMissingPermissionSettings();
    EXPECT_EQ(rig.state->permissionCheckFeedback(), std::string(L10n::t("perm.feedback_ax")));
    rig.state->setHasAccessibilityPermission(true);
    rig.state->setPermissionCheckFeedback("kept");
    rig.state->openNextMissingPermissionSettings();
    EXPECT_EQ(rig.state->permissionCheckFeedback(), "kept");
}

TEST_F(StoreHostPermissionsTest, TheRelaunchPreparesTheExitThenStartsTheSuccessor) {
    rig.permissions.accessibility = rig.permissions.preflight = true;
    ASSERT_TRUE(rig.start());
    rig.state->openPermissionGuide(false);
    rig.neighbours.log.clear();
    rig.state->relaunchApplication();
    EXPECT_EQ(rig.relaunches, 1);
    EXPECT_FALSE(rig.state->showingPermissionGuideSheet());
    EXPECT_THAT(StubCore::instance().calls(), Contains("stop_host"));
    EXPECT_THAT(rig.neighbours.log.texts(), Contains("DockProxyManager.terminateAll()"));
}

}  // namespace
}  // namespace quorvi::app::testing
